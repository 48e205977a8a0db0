// What the window and its sealed worker say to each other over their two pipes.
// Every message is a frame: its length as eight bytes (little-endian), then a kind
// byte, then the kind's fields in order. Numbers are little-endian; a string is its
// length as eight bytes and its bytes; an optional string is a byte 0 or 1 and then
// the string. The one large field of a message (the file's bytes, the text) comes
// last, so that it can be written straight from where it lies.
//
// Both sides distrust what they read: the worker reads what a window sends, and the
// window reads what a worker that may have been taken over by a hostile message
// sends back. Decoding checks every length against what is there and throws
// ProtocolError for anything malformed.
#pragma once

#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/seal.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace entry_phishing::worker {

// The first argument with which the window starts its own program as its worker.
inline constexpr std::string_view WORKER_ARG = "--quendry-sealed-worker";

// The largest frame either side accepts: above the largest file the window opens
// and its rebuilt text together.
inline constexpr std::uint64_t MAX_FRAME = std::uint64_t{5} << 30;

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
enum class Fault : std::uint8_t { segfault = 1, abort = 2, hang = 3, hog = 4, throw_ = 5 };
struct ArmRequest {
  Fault fault;  // happens in the worker's next Open or Analyse
};

using Request = std::variant<OpenRequest, AnalyseRequest, ProbeRequest, ExecProbeRequest, ArmRequest>;

// ---- Replies, worker to window.

// Sent once, first, when the worker has sealed itself.
struct Hello {
  quenbase::seal::Outcome seal;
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

using Reply = std::variant<Hello, OpenReply, OpenFailed, AnalyseReply, Rejected, Failed, OutOfMemory, ProbeReply>;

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
// consumed, its memory reused for the large field. Throws ProtocolError.
Request decode_request(std::string&& body);
Reply decode_reply(std::string&& body);

// Writes `frame` to `fd` whole, retrying after interruptions. False when the other
// end is gone or another error stops it.
bool write_frame(int fd, const Frame& frame);

// Reads one frame body from `fd` into `body`: nothing at a clean end of the stream
// before a frame starts, else the body. Throws ProtocolError for a stream that ends
// inside a frame or announces a frame larger than MAX_FRAME. Memory grows with what
// arrives, not with what the length announces.
std::optional<std::string> read_frame(int fd);

}  // namespace entry_phishing::worker
