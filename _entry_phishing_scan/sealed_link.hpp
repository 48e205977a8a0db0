// The broker's end of its sealed part: starts the process (this program again,
// with protocol::SEALED_ARG), writes inputs to its lanes and reads their replies,
// without ever waiting on one pipe while another needs it; ends it and says how it
// ended.
#pragma once

#include "_entry_phishing_scan/protocol.hpp"

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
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

  // Starts the sealed part with `args` after SEALED_ARG and `lanes` lanes (see
  // protocol.hpp). Throws std::system_error when it cannot be started.
  explicit SealedLink(const std::vector<std::string>& args, Start how = Start::exec, unsigned lanes = 1);
  // Kills the part if it still runs, and waits for it.
  ~SealedLink();
  SealedLink(const SealedLink&) = delete;
  SealedLink& operator=(const SealedLink&) = delete;

  unsigned lanes() const { return static_cast<unsigned>(lanes_.size()); }

  // Queues one frame on `lane`: `head`, then `body`, whose bytes must stay valid
  // and unchanged until the part has read them (a large body goes to the pipe by
  // reference), or the part has ended.
  void queue(unsigned lane, std::string head, std::string_view body);
  bool has_queued() const;
  // Whether a frame whose body is `body` is still queued, not yet wholly in the
  // pipe: the part cannot have read such an input, so no reply may answer it,
  // and its bytes must live until it is written.
  bool holds(unsigned lane, std::string_view body) const;
  // Writes what the pipes take now; false once a pipe is broken.
  bool write_some();

  // One lane alone, for a thread that serves only that lane: different lanes may
  // be served by different threads at once, as long as nothing else uses the link
  // meanwhile.
  bool lane_has_queued(unsigned lane) const { return !lanes_.at(lane).queued.empty(); }
  bool write_lane(unsigned lane) { return write_lane(lanes_.at(lane)); }
  bool read_lane(unsigned lane, std::vector<protocol::Reply>& replies, std::size_t max_frame) {
    return read_lane(lanes_.at(lane), replies, max_frame);
  }
  bool lane_malformed(unsigned lane) const { return lanes_.at(lane).malformed; }
  int lane_input_fd(unsigned lane) const { return lanes_.at(lane).to; }
  int lane_reply_fd(unsigned lane) const { return lanes_.at(lane).from; }
  // Reads what has come on the first `lanes` lanes (all by default; lane 0 alone
  // until the part has said it is ready, which it says there) and appends each
  // whole reply to `replies`. False once the part has closed a lane (the replies
  // before that are still given) or sent a frame longer than `max_frame` or one
  // that does not decode.
  bool read_some(std::vector<protocol::Reply>& replies, std::size_t max_frame, unsigned lanes = ~0u);
  // What to wait for: the replies of the first `lanes` lanes, and room in the
  // pipes with frames queued.
  void poll_fds(std::vector<pollfd>& fds, unsigned lanes = ~0u) const;
  // True once read_some has met a frame too long or one that does not decode.
  bool malformed() const;
  // Closes the input pipe: the part finishes what it has and ends.
  void close_input();

  int reply_fd() const { return lanes_.front().from; }  // lane 0's

  void kill();
  Ending reap();
  // Kills the part without waiting for it to end: at the end of a run, the part's
  // memory is handed back while the broker ends too, not before.
  void let_go();

 private:
  struct Chunk {
    std::string head;
    std::string_view body;
    std::size_t written = 0;
  };
  struct Lane {
    int to = -1, from = -1;
    std::deque<Chunk> queued;
    std::string in;  // what has come and is not yet decoded, from in_at
    std::size_t in_at = 0;
    std::unique_ptr<char[]> chunk;  // what one read takes
    bool malformed = false;
  };
  // Writes what `lane`'s pipe takes now; false once it is broken.
  bool write_lane(Lane& lane);
  // Reads `lane`: false once closed or malformed.
  bool read_lane(Lane& lane, std::vector<protocol::Reply>& replies, std::size_t max_frame);

  pid_t pid_ = -1;
  std::vector<Lane> lanes_;
  std::vector<pollfd> ready_;  // which lanes have something to read
  bool reaped_ = false;
  Ending ending_;
};

}  // namespace phishing_scan
