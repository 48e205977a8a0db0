// What the broker and the sealed part of phishing-scan say to each other, over
// pairs of pipes (lanes): the broker sends the bytes of each input, the sealed part
// answers with what to print for it. Every frame is an eight-byte little-endian length and a
// body. Neither side trusts the other's bytes: a body that does not decode is a
// ProtocolError, and the broker ends a sealed part that sends one.
#pragma once

#include "quenbase/seal.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace phishing_scan::protocol {

// argv[1] of the sealed part: /proc/self/exe started again by the broker.
inline constexpr std::string_view SEALED_ARG = "--phishing-scan-sealed-part";

// The sealed part's lanes: pairs of pipes, each served by a thread of its own, so
// that inputs go to several threads at once without one thread handing them out.
// Lane 0 is standard input and output; lane k after it is descriptors 2k+1 (the
// inputs) and 2k+2 (the replies).
inline constexpr int lane_input_fd(unsigned lane) { return lane == 0 ? 0 : static_cast<int>(2 * lane + 1); }
inline constexpr int lane_reply_fd(unsigned lane) { return lane == 0 ? 1 : static_cast<int>(2 * lane + 2); }
// No more lanes than this, whatever the number of jobs.
inline constexpr unsigned MAX_LANES = 64;
// The replies a lane's thread may hold back unwritten, to write several at once:
// few, since the broker feeds a lane as it answers, and after a crash runs alone
// the first LANE_HELD_REPLIES + 1 unanswered inputs of each lane.
inline constexpr std::size_t LANE_HELD_REPLIES = 4;

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One input to analyse. Its bytes follow the header in the same frame.
struct Input {
  std::uint64_t seq = 0;  // the broker's number for it
  bool mailbox = false;   // split into messages (--mbox)
  // Alone: the only input in flight, its outcomes written one by one, the messages
  // of a mailbox analysed in order on one thread, each announced (Starting) first.
  bool alone = false;
  std::uint64_t from = 1;  // the first outcome to give (later ones of a mailbox)
  std::string name;        // the input as named or found in a folder
};

// The header of an Input frame, and the whole frame length for `bytes` bytes.
std::string encode_input_head(const Input& input, std::size_t bytes);
// Decodes the header; `head` is the body's start up to the bytes.
Input decode_input_head(std::string_view head);

// What the sealed part says.
struct Hello {  // first, once: how it is sealed; what a test probe found
  quenbase::seal::Outcome sealed;
  std::string notes;
};
struct Outcome {  // what one input, or one message of a mailbox, printed
  std::uint64_t seq = 0, index = 1;  // index: 1-based, among the input's outcomes
  std::string out, err, pdf;
  bool separated = false;  // `out` wants an empty line before it, unless it comes first
  bool unreadable = false, rejected = false, internal = false;
  bool out_of_memory = false;  // the analysis could not have the memory it needed
};
struct Done {  // a mailbox's last word: how many outcomes it gave
  std::uint64_t seq = 0, outcomes = 0;
};
struct Starting {  // alone: outcome `index` is being worked on, from `bytes` bytes
  std::uint64_t seq = 0, index = 0, bytes = 0;
};
using Reply = std::variant<Hello, Outcome, Done, Starting>;

// A whole frame: length and body.
std::string encode(const Reply& reply);
Reply decode_reply(std::string_view body);

}  // namespace phishing_scan::protocol
