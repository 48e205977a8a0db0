// The window's end of its worker: starts the worker process, carries one request
// and its reply at a time, and, when the worker has died or must be stopped, ends
// it and says how it ended. No toolkit: an event loop drives `pump_out` and
// `pump_in` when the pipes are ready, so that the UI never waits on the worker;
// `call` does the same, waiting, for tests and tools.
//
// The worker may have been taken over by the message it read, so the link trusts
// nothing it says: a frame that answers no request in flight, a kind of reply that
// does not answer the request, a reply larger than that request can make, or any
// frame that does not decode (memory running out included) ends the worker, never
// the window. The worker's standard error is a pipe of its own, whose last words the
// link keeps for a message about how the worker ended; the worker cannot block on it.
#pragma once

#include "_entry_phishing/worker_protocol.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace entry_phishing::worker {

// How a worker process ended.
struct Ending {
  bool signalled = false;  // killed by `signal`, else exited with `code`
  int signal = 0;
  int code = 0;
};

class Link {
 public:
  // Starts `program` (the window's own, by default) with WORKER_ARG, its standard
  // input and output the two pipes, and returns at once without waiting for it.
  // Throws std::system_error when the process cannot be started.
  explicit Link(const std::string& program = "/proc/self/exe");
  // Stops the worker if it still runs and waits for it.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  pid_t pid() const { return pid_; }

  // Sends `request` and waits for its reply. Nothing when the worker is gone, its
  // pipe broke or it sent something malformed: it is then to be stopped and reaped.
  std::optional<Reply> call(Request request);

  // Without waiting. The two descriptors to watch: for writing while `pump_out`
  // has more to write, and for reading always.
  int request_fd() const { return to_worker_; }
  int reply_fd() const { return from_worker_; }
  // Takes `request` to send; one at a time, the reply to the one before read. The
  // request is in flight from now until its reply has come.
  void send(Request request);
  // Writes what the pipe takes now. True once the request is written whole (or the
  // pipe broke: the reply side then sees the end).
  bool pump_out();
  // Reads what has come. `reply` is set once a whole reply has come; false when the
  // worker has gone (the pipe ended, or what came was malformed, unasked, too large
  // or more than memory allows): it is then to be killed and reaped. Progress is
  // taken here and never set as `reply`.
  bool pump_in(std::optional<Reply>& reply);

  // When the worker last gave a sign of life: a byte of any frame, or the sending of
  // the request in flight. With `quiet_allowed`, what a watchdog counts from: a
  // worker that has said nothing for the window's `grace` (a few seconds) and
  // quiet_allowed() since last_heard() is stuck, and overdue_at says when that is.
  std::chrono::steady_clock::time_point last_heard() const { return last_heard_; }
  // How long the worker said its current stretch may stay silent (Progress), at most
  // quiet_for the request's size; zero once it speaks again.
  std::chrono::milliseconds quiet_allowed() const { return quiet_allowed_; }
  std::chrono::steady_clock::time_point overdue_at(std::chrono::milliseconds grace) const {
    return last_heard_ + grace + quiet_allowed_;
  }

  // The last few kilobytes the worker wrote to its standard error (a sanitizer's
  // report, an abort's message), for saying how it ended; shown nowhere by itself.
  const std::string& last_words();

  // Waits for the worker to say it has sealed itself and is ready (the first thing
  // it says) and returns what it reported; nothing when it died first.
  std::optional<quenbase::seal::Outcome> wait_sealed();

  // Kills the worker at once (SIGKILL); a call under way then returns nothing. Safe
  // from any thread, at any time before reap.
  void kill();

  // Waits for the worker to end, killing it if it has not ended within a moment,
  // and says how it ended; after `call` returned nothing or `kill`. On the thread
  // that calls `kill` and `alive`.
  Ending reap();

  // False once the worker has ended (it is then reaped): a worker that died while
  // nothing was asked of it, say killed from outside, is not handed a request.
  bool alive();

 private:
  // Waits until `fd` is ready for `events`.
  static void wait_for(int fd, short events);

  // Reads what the worker wrote to its standard error, keeping the last of it.
  void hear_words();
  // Decodes a whole frame: a greeting or Progress is taken in, a reply set. Throws.
  void take_frame(std::string&& body, std::optional<Reply>& reply);

  pid_t pid_ = -1;
  int to_worker_ = -1, from_worker_ = -1, words_ = -1;
  std::optional<quenbase::seal::Outcome> sealed_;
  // What the request in flight was, for checking its reply; `idle` when none is.
  Asked asked_{.what = Asked::What::idle, .bytes = 0, .message = 0};
  std::chrono::steady_clock::time_point last_heard_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds quiet_allowed_{0};
  std::string last_words_;
  // The request being written: its frame, how much of it is out.
  Request out_request_;
  Frame out_frame_;
  std::size_t written_ = 0;
  // The reply being read: its length once its eight bytes have come, and its body
  // (from its kind byte).
  std::string in_prefix_;
  std::optional<std::uint64_t> in_length_;
  std::string in_body_;
  std::atomic<bool> reaped_{false};
  Ending ending_;
};

// Words for the user about how a worker ended: "it was killed by signal 11
// (Segmentation fault)", "it ended with status 2".
std::string describe(const Ending& ending);

}  // namespace entry_phishing::worker
