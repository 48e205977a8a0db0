// The broker's end of its sealed part: starts the process (this program again,
// with protocol::SEALED_ARG), writes inputs to it and reads its replies, without
// ever waiting on one pipe while the other needs it; ends it and says how it ended.
#pragma once

#include "_entry_phishing_scan/protocol.hpp"

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phishing_scan {

// How a sealed part ended.
struct Ending {
  bool signalled = false;  // killed by `signal`, else exited with `code`
  int signal = 0;
  int code = 0;
};

// Words for the user: "killed by signal 11 (Segmentation fault)", "ended with status 2".
std::string describe(const Ending& ending);

class SealedLink {
 public:
  // How the part is started. `exec` runs this program again (/proc/self/exe with
  // SEALED_ARG): a fresh process whose addresses are laid out anew, which knows
  // nothing of the broker's. `fork` copies the broker, which costs a fraction of a
  // millisecond instead of several for loading the program and its libraries, and
  // is only for a broker that has started no thread yet and read nothing: the copy
  // holds nothing but the command line. Its addresses are the broker's; an attacker
  // who crashes it to learn them by trial meets an exec'd part from then on.
  enum class Start { exec, fork };

  // Starts the sealed part with `args` after SEALED_ARG. Throws std::system_error
  // when it cannot be started.
  explicit SealedLink(const std::vector<std::string>& args, Start how = Start::exec);
  // Kills the part if it still runs, and waits for it.
  ~SealedLink();
  SealedLink(const SealedLink&) = delete;
  SealedLink& operator=(const SealedLink&) = delete;

  // Queues one frame: `head`, then `body`, whose bytes must stay valid and
  // unchanged until the part has read them (a large body goes to the pipe by
  // reference), or the part has ended.
  void queue(std::string head, std::string_view body);
  bool has_queued() const { return !queued_.empty(); }
  // Writes what the pipe takes now; false once the pipe is broken.
  bool write_some();
  // Reads what has come and appends each whole reply to `replies`. False once the
  // part has closed its end (the replies before that are still given) or sent a
  // frame longer than `max_frame` or one that does not decode.
  bool read_some(std::vector<protocol::Reply>& replies, std::size_t max_frame);
  // True once read_some has met a frame too long or one that does not decode.
  bool malformed() const { return malformed_; }
  // Closes the input pipe: the part finishes what it has and ends.
  void close_input();

  int request_fd() const { return to_; }
  int reply_fd() const { return from_; }

  void kill();
  Ending reap();

 private:
  struct Chunk {
    std::string head;
    std::string_view body;
    std::size_t written = 0;
  };
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::deque<Chunk> queued_;
  std::vector<char> chunk_;  // what one read takes
  std::string in_;           // what has come and is not yet decoded, from in_at_
  std::size_t in_at_ = 0;
  bool reaped_ = false, malformed_ = false;
  Ending ending_;
};

}  // namespace phishing_scan
