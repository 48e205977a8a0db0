// What the window and its sealed worker say to each other over their two pipes.
// Every message is a frame: its length as eight bytes (little-endian), then a kind
// byte, then the kind's fields in order. Numbers are little-endian; a string is its
// length as eight bytes and its bytes; an optional string is eight bytes, 0 when it
// is absent and else its length plus one, and its bytes. The one large field of a
// message (the file's bytes, the text) comes last, so that it can be written
// straight from where it lies.
//
// Both sides distrust what they read: the worker reads what a window sends, and the
// window reads what a worker that may have been taken over by a hostile message
// sends back. Decoding checks every length against what is there and throws
// ProtocolError for anything malformed; a reply is also checked against the request
// it answers (which kinds may answer it, how large it may be) and against what the
// engine's results always are, and no count in it sizes memory before the bytes
// that fill that memory have come.
#pragma once

#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/seal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace entry_phishing::worker {

// The first argument with which the window starts its own program as its worker.
inline constexpr std::string_view WORKER_ARG = "--quendry-sealed-worker";

// The largest frame either side accepts. The largest request is the analysis of the
// text of the largest file the window opens (256 MB): repairing ill-formed UTF-8
// turns a byte into three at most, so 768 MB, with room to spare. A reply is
// bounded much more tightly by its request (see reply_limit).
inline constexpr std::uint64_t MAX_FRAME = std::uint64_t{2} << 30;

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- Requests, window to worker.

// The bytes of the file the user chose, as the window read them, and which of its
// messages to open (from 0; a mailbox holds several, any other file one).
struct OpenRequest {
  std::string bytes;
  std::uint64_t message = 0;
};
// The text to analyse.
struct AnalyseRequest {
  std::string text;
};
// What test builds of the worker do on request, to show from the inside that the
// seal holds and that the window survives a worker that dies. The worker that is
// installed answers none of these: it takes them for a malformed request and ends.
struct ProbeRequest {
  std::string folder;  // try to create a file here
  std::uint16_t port;  // try to connect to 127.0.0.1 on this port
};
struct ExecProbeRequest {};  // try to run /bin/true
// `lie`: the worker answers with `said`, written as it stands (frames or not), in
// place of its reply, as a worker taken over by its message could. `shout`: it
// writes a megabyte to its standard error, then fails. `abort` says its last words
// there first.
enum class Fault : std::uint8_t { segfault = 1, abort = 2, hang = 3, hog = 4, throw_ = 5, lie = 6, shout = 7 };
struct ArmRequest {
  explicit ArmRequest(Fault f, std::string lie = {}) : fault(f), said(std::move(lie)) {}
  Fault fault;       // happens in the worker's next Open or Analyse
  std::string said;  // for `lie`
};

using Request = std::variant<OpenRequest, AnalyseRequest, ProbeRequest, ExecProbeRequest, ArmRequest>;

// ---- Replies, worker to window.

// Sent once, first, when the worker has sealed itself.
struct Hello {
  quenbase::seal::Outcome seal;
};
// A sign of life while a request is worked on, sent at each stage and as the work
// goes. `quiet_ms`: the worker is entering a stretch that cannot report as it
// goes (one call of the engine or a reader), which may take this long on a slow
// machine; 0 when it will go on reporting.
struct Progress {
  std::uint64_t quiet_ms = 0;
};
struct OpenReply {
  quenbase::msgfile::Format format = quenbase::msgfile::Format::text;
  std::uint64_t messages = 1;
  // What the message box shows when it is not the whole text: a message too large
  // for the box with its bulk folded away (see fold.hpp). The analysis reads `text`.
  std::optional<std::string> shown;
  std::string text;
};
struct OpenFailed {
  std::string reason;  // OpenError's words for the user
};
struct AnalyseReply {
  quenbase::phishing::AnalysisResult result;
};
struct Rejected {
  std::string message;  // InputError's words for the user
};
// The engine or the reader failed in another way than its own errors.
struct Failed {
  std::string what;
};
// The request needed more memory than the worker may have.
struct OutOfMemory {};
struct ProbeReply {
  std::vector<std::string> lines;  // one per attempt: what was tried and how it ended
};

using Reply =
    std::variant<Hello, OpenReply, OpenFailed, AnalyseReply, Rejected, Failed, OutOfMemory, ProbeReply, Progress>;

// ---- What a reply may be.

// What the window has asked, as far as the reply depends on it.
struct Asked {
  enum class What : std::uint8_t {
    greeting,  // nothing yet: the worker's first words are its Hello
    idle,      // nothing asked: the worker has nothing to say
    open,
    analyse,
    probe,  // a test build's probe or arming: a ProbeReply
  } what = What::greeting;
  std::uint64_t bytes = 0;    // the size of the file's bytes or of the text
  std::uint64_t message = 0;  // the message of a mailbox asked for
};
Asked asked_by(const Request& request);

// How much a reply can be for each byte of what it answers, and beyond that. The
// rebuilt text of a file grows with repairs (a byte that is no UTF-8 becomes three)
// and with an Outlook message's compressed parts (compressed RTF unpacks to eight
// times its size at most, and its 8-bit text to three bytes a byte); an analysis
// quotes what it finds. The corpus stays under 1.7 for an open and messages built
// to make the most findings per byte reach 4.5 for an analysis (see the tests).
inline constexpr std::uint64_t OPEN_GROWTH = 32;
inline constexpr std::uint64_t ANALYSE_GROWTH = 16;
// What any reply may hold beyond its growth: the box's folded text, the words of a
// failure, the findings any message gets (its headers', its first links').
inline constexpr std::uint64_t REPLY_BASE = std::uint64_t{8} << 20;
// The words of a failure, and every reply that answers no message: the longest.
inline constexpr std::uint64_t SMALL_REPLY = std::uint64_t{64} << 10;

// How long the worker may go without a sign of life inside one call that cannot
// report as it goes (the engine's analysis, the reading of an Outlook container,
// the repair and folding of a text), for `bytes` of input. The engine's analysis is
// the slowest: measured at 9.3 ms a MB at most in a release build (HTML of many
// links) and 193 ms a MB under the address sanitizer; allowed is three times that
// for a slow machine of two cores, and a margin again. The window allows no more
// than this, whatever a Progress says.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENDRY_WORKER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUENDRY_WORKER_SANITIZED 1
#endif
#endif
#ifdef QUENDRY_WORKER_SANITIZED
inline constexpr std::uint64_t QUIET_MS_PER_MB = 1000;
#else
inline constexpr std::uint64_t QUIET_MS_PER_MB = 100;
#endif
inline constexpr std::uint64_t QUIET_MS_BASE = 2000;
constexpr std::uint64_t quiet_for(std::uint64_t bytes) {
  return QUIET_MS_BASE + QUIET_MS_PER_MB * ((std::min(bytes, MAX_FRAME) + (1 << 20) - 1) >> 20);
}

// The largest body (the kind byte and what follows) that a reply whose kind byte is
// `kind` may have in answer to `asked`; nothing when that kind does not answer it.
std::optional<std::uint64_t> reply_limit(const Asked& asked, std::uint8_t kind);

// A frame ready to be written: `head` (the length, the kind and every field but the
// large one) followed by `tail`, which points into the message that was encoded:
// that message must outlive the frame.
struct Frame {
  std::string head;
  std::string_view tail;
};

Frame encode(const Request& request);
Frame encode(const Reply& reply);

// The body of a frame (what follows its length) back into a message; `body` is
// consumed, its memory reused for the large field. Throws ProtocolError, also for a
// reply that does not answer `asked` or that no worker of this program sends.
Request decode_request(std::string&& body);
Reply decode_reply(std::string&& body, const Asked& asked);

// Writes `frame` to `fd` whole, retrying after interruptions. False when the other
// end is gone or another error stops it.
bool write_frame(int fd, const Frame& frame);

// Reads one frame body from `fd` into `body`: nothing at a clean end of the stream
// before a frame starts, else the body. Throws ProtocolError for a stream that ends
// inside a frame or announces a frame larger than MAX_FRAME. Memory grows with what
// arrives, not with what the length announces. `arrived`, when given, is called
// after each step of a large frame, as its bytes come.
std::optional<std::string> read_frame(int fd, const std::function<void()>& arrived = {});

}  // namespace entry_phishing::worker
