#include "_entry_phishing_scan/sealed_part.hpp"

#include "_entry_phishing_scan/analysis.hpp"
#include "_entry_phishing_scan/protocol.hpp"
#include "quenbase/carried.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/seal.hpp"
#ifdef PHISHING_SCAN_SEAL_PROBE
#include "_entry_phishing_scan/seal_probe.hpp"
#endif

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Sanitizer runtimes reserve terabytes of address space for their shadow memory; a
// build with one runs its sealed part without the memory limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PHISHING_SCAN_NO_MEMORY_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PHISHING_SCAN_NO_MEMORY_LIMIT 1
#endif
#endif

namespace phishing_scan::sealed {

namespace {

namespace msgfile = quenbase::msgfile;
using protocol::Input;
using protocol::Outcome;

// Replies gathered before they are written: one write for many small replies. No
// more than this many wait, so that when the process dies the broker has lost the
// replies of at most this many inputs besides those in work (see broker.cpp); with
// several lanes, protocol::LANE_HELD_REPLIES on each.
constexpr std::size_t HELD_REPLIES = 32;
constexpr std::size_t HELD_BYTES = std::size_t{256} << 10;

// The buffer that inputs are read through; an input at most this large is read
// whole into it and analysed in place when one thread does all the work.
constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;
constexpr std::size_t FIRST_BUFFER = std::size_t{64} << 10;

// A mailbox's messages waiting for a thread weigh at most this much.
constexpr std::size_t QUEUED_BYTES = std::size_t{64} << 20;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The replies, written to standard output in batches. Threads add replies without
// waiting for a write under way; one writes at a time.
class Replies {
 public:
  explicit Replies(int fd, std::size_t held = HELD_REPLIES) : fd_(fd), held_replies_(held) {}
  // Adds one reply; writes the batch at once when `now` or when the batch is full.
  void add(const protocol::Reply& reply, bool now) {
    std::string frame = protocol::encode(reply);
    bool full;
    {
      const std::lock_guard lock(mutex_);
      held_ += frame;
      full = ++count_ >= held_replies_ || held_.size() >= HELD_BYTES;
    }
    if (now || full) flush();
  }
  // Before the reader waits for input: what is held goes out first, since the
  // broker may be waiting for it before it sends more.
  void waiting() { flush(); }
  void flush() {
    const std::lock_guard writing(writing_);
    {
      const std::lock_guard lock(mutex_);
      if (held_.empty()) return;
      out_.swap(held_);
      count_ = 0;
    }
    if (!write_all(fd_, out_)) std::_Exit(0);  // the broker has gone
    out_.clear();
  }

 private:
  int fd_;
  std::size_t held_replies_;
  std::mutex writing_;  // held while out_ is written
  std::mutex mutex_;    // held while held_ changes
  std::string held_, out_;
  std::size_t count_ = 0;
};

// The inputs, read from standard input through one buffer.
class Requests {
 public:
  // The buffer starts small and grows to READ_BUFFER for the first input that
  // needs it: most lanes never see one, and what a buffer holds is zeroed first.
  Requests(int fd, Replies& replies) : fd_(fd), replies_(replies), buf_(std::make_shared<std::string>()) {
    buf_->resize(FIRST_BUFFER);
  }

  // True when the next input is buffered whole, so that next() does not wait.
  bool has_whole_frame() const {
    if (end_ - begin_ < 8) return false;
    return end_ - begin_ - 8 >= u64(begin_);
  }

  // Reads the next input's header into `input` and its bytes: into the read buffer
  // when `in_place` and they fit (`bytes` then views them until the next call),
  // else into `hold`. False at the end of input; throws ProtocolError for a frame
  // the broker would never send.
  bool next(Input& input, std::string_view& bytes, std::string& hold, bool in_place) {
    if (!fill(16)) {
      if (end_ == begin_) return false;
      throw protocol::ProtocolError("input cut short");
    }
    const std::uint64_t total = u64(begin_), head = u64(begin_ + 8);
    if (head > (std::uint64_t{1} << 20) || head + 8 > total) throw protocol::ProtocolError("a bad input header");
    if (!fill(16 + head)) throw protocol::ProtocolError("input cut short");
    input = protocol::decode_input_head(std::string_view(*buf_).substr(begin_ + 16, head));
    begin_ += 16 + head;
    const std::uint64_t size = total - 8 - head;
    if (size > msgfile::MAX_FILE_BYTES) throw protocol::ProtocolError("an input too large");
    if (in_place && size <= READ_BUFFER) {
      if (!fill(size)) throw protocol::ProtocolError("input cut short");
      bytes = std::string_view(*buf_).substr(begin_, size);
      begin_ += size;
      return true;
    }
    // Only what the buffer holds is copied; the rest is read straight into place.
    hold.resize(size);
    const std::size_t have = std::min<std::size_t>(size, end_ - begin_);
    std::memcpy(hold.data(), buf_->data() + begin_, have);
    begin_ += have;
    for (std::size_t got = have; got < size;) {
      replies_.waiting();
      const ssize_t n = ::read(fd_, hold.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw protocol::ProtocolError("input cut short");
      got += static_cast<std::size_t>(n);
    }
    bytes = hold;
    return true;
  }

  // The same for threads that share the buffer: the bytes stay in it, and `owner`
  // keeps it alive for as long as they are needed. The reader never changes bytes
  // that a view may show: once a buffer is shared, a new one takes its place
  // rather than be moved or grown.
  bool next_shared(Input& input, std::string_view& bytes, std::shared_ptr<const std::string>& owner) {
    if (!fill(16)) {
      if (end_ == begin_) return false;
      throw protocol::ProtocolError("input cut short");
    }
    const std::uint64_t total = u64(begin_), head = u64(begin_ + 8);
    if (head > (std::uint64_t{1} << 20) || head + 8 > total || total - 8 - head > msgfile::MAX_FILE_BYTES)
      throw protocol::ProtocolError("a bad input header");
    if (!fill(8 + total)) throw protocol::ProtocolError("input cut short");
    input = protocol::decode_input_head(std::string_view(*buf_).substr(begin_ + 16, head));
    bytes = std::string_view(*buf_).substr(begin_ + 16 + head, total - 8 - head);
    begin_ += 8 + total;
    owner = buf_;
    return true;
  }

 private:
  std::uint64_t u64(std::size_t at) const {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>((*buf_)[at + i])} << (8 * i);
    return v;
  }

  // At least `n` bytes in the buffer from begin_; false at the end of input first.
  bool fill(std::size_t n) {
    if (end_ - begin_ >= n) return true;
    const bool own = buf_.use_count() == 1;
    // A buffer of its own, emptied, is read from its start again: only as much of
    // it is ever touched as one turn of the pipe brings.
    if (own && begin_ == end_) begin_ = end_ = 0;
    if (begin_ + n > buf_->size()) {
      const std::size_t size = std::max(READ_BUFFER + 4096, n);
      if (own && n <= buf_->size()) {
        std::memmove(buf_->data(), buf_->data() + begin_, end_ - begin_);
      } else {
        auto fresh = std::make_shared<std::string>();
        fresh->resize(size);
        std::memcpy(fresh->data(), buf_->data() + begin_, end_ - begin_);
        buf_ = std::move(fresh);
      }
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ - begin_ < n) {
      // Only when nothing is buffered may the read wait; the replies held meanwhile
      // go out first.
      replies_.waiting();
      const ssize_t got = ::read(fd_, buf_->data() + end_, buf_->size() - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      end_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_;
  Replies& replies_;
  std::shared_ptr<std::string> buf_;
  std::size_t begin_ = 0, end_ = 0;
};

#ifdef PHISHING_SCAN_SEAL_PROBE
// The test build's stand-in for a hostile input: a marker in its bytes makes the
// analysis of it fail as a fault of the parser would.
void spring_planted_fault(std::string_view bytes, std::uint64_t seq) {
  if (answers_the_next(bytes)) {
    // What a lying part might say at once: an answer to the input after this
    // one, which it has not read. With one lane, standard output is its pipe.
    Outcome lie;
    lie.seq = seq + 1;
    lie.out = "forestalled\n";
    const std::string frame = protocol::encode(lie);
    (void)!::write(STDOUT_FILENO, frame.data(), frame.size());
    return;
  }
  spring_fault(bytes);
}
#else
void spring_planted_fault(std::string_view, std::uint64_t) {}
#endif

// One thing for a worker: a whole file (index 0), its bytes in a buffer it shares,
// or one message of a mailbox, its bytes its own.
struct Task {
  std::uint64_t seq = 0, index = 0;
  std::string name;
  std::shared_ptr<const std::string> owner;
  std::string_view shared;
  std::string message;
  std::size_t weight() const { return owner ? shared.size() : message.size(); }
  std::string_view bytes() const { return owner ? shared : std::string_view(message); }
};

class Server {
 public:
  // `hello` is the first thing said, once the part is ready.
  Server(const Printing& printing, unsigned jobs, unsigned lanes, protocol::Hello hello)
      : printing_(printing),
        jobs_(std::max(1u, jobs)),
        lanes_(std::clamp(lanes, 1u, protocol::MAX_LANES)),
        hello_(std::move(hello)) {}

  int run() {
    if (lanes_ == 1 && !write_all(STDOUT_FILENO, protocol::encode(hello_))) return 1;
    try {
      if (lanes_ > 1) {
        serve_lanes();
      } else if (jobs_ == 1) {
        serve_alone(requests_, replies_);
      } else {
        std::vector<std::thread> threads;
        try {
          for (unsigned i = 0; i < jobs_; ++i) threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
        if (threads.empty()) {
          serve_alone(requests_, replies_);
        } else {
          struct Joined {
            Server& server;
            std::vector<std::thread>& threads;
            ~Joined() {
              server.end_work();
              for (std::thread& t : threads) t.join();
            }
          } joined{*this, threads};
          read_for_workers();
        }
      }
    } catch (const protocol::ProtocolError&) {
      return 2;
    }
    replies_.flush();
    return 0;
  }

 private:
  Outcome outcome_of(std::uint64_t seq, std::uint64_t index, const std::string& name, std::size_t message,
                     std::string_view bytes, Scratch& scratch) {
    try {
      spring_planted_fault(bytes, seq);
    } catch (const std::bad_alloc&) {
      Outcome o;
      o.seq = seq, o.index = index, o.out_of_memory = true;
      return o;
    }
    Outcome o = analyse_one(printing_, name, message, bytes, scratch);
    o.seq = seq;
    o.index = index;
    return o;
  }

  // Splits a mailbox into messages and hands each (from `from` on) to `take`, then
  // says how many outcomes the mailbox gave, in `replies`.
  template <class Take>
  void split(const Input& in, std::string_view bytes, Replies& replies, Take&& take) {
    std::uint64_t index = 0;
    try {
      msgfile::MboxReader reader(bytes, msgfile::MboxReader::InMemory::bytes);
      for (std::string message; reader.next(message);) {
        if (++index < in.from) continue;
        take(index, std::move(message));
        message = std::string();
      }
    } catch (const msgfile::OpenError& e) {
      if (++index >= in.from) {
        Outcome o = unreadable(in.name, e.what());
        o.seq = in.seq;
        o.index = index;
        replies.add(o, in.alone);
      }
    } catch (const std::bad_alloc&) {
      if (++index >= in.from) {
        Outcome o;
        o.seq = in.seq, o.index = index, o.out_of_memory = true;
        replies.add(o, in.alone);
      }
    }
    replies.add(protocol::Done{in.seq, index}, in.alone);
  }

  // One input, all on this thread: the outcomes in order, each announced first
  // when the input is alone.
  void serve_input(const Input& in, std::string_view bytes, Scratch& scratch, Replies& replies) {
    if (!in.mailbox) {
      if (in.alone) replies.add(protocol::Starting{in.seq, 1, bytes.size()}, true);
      replies.add(outcome_of(in.seq, 1, in.name, 0, bytes, scratch), in.alone);
      return;
    }
    split(in, bytes, replies, [&](std::uint64_t index, std::string&& message) {
      if (in.alone) replies.add(protocol::Starting{in.seq, index, message.size()}, true);
      replies.add(outcome_of(in.seq, index, in.name, index, message, scratch), in.alone);
    });
  }

  // One thread for one lane: each input is analysed where it was read.
  void serve_alone(Requests& requests, Replies& replies) {
    Scratch scratch;
    std::string hold;
    Input in;
    std::string_view bytes;
    while (requests.next(in, bytes, hold, true)) {
      serve_input(in, bytes, scratch, replies);
      if (hold.capacity() > (64u << 20)) std::string().swap(hold);
    }
    replies.flush();
  }

  // A thread for each lane, this one for lane 0. Nothing is shared between them:
  // each reads its own inputs, analyses them and writes its own replies. A thread
  // that cannot be had ends the part before it says it is ready, as one that could
  // not start.
  void serve_lanes() {
    std::vector<std::thread> threads;
    // No thread reads an input before the greeting is out: a part that fails then
    // is one that failed to start.
    std::unique_lock greeting(greeting_);
    for (unsigned lane = 1; lane < lanes_; ++lane) {
      try {
        threads.emplace_back([this, lane] {
          { const std::lock_guard greeted(greeting_); }
          Replies replies(protocol::lane_reply_fd(lane), protocol::LANE_HELD_REPLIES);
          Requests requests(protocol::lane_input_fd(lane), replies);
          try {
            serve_alone(requests, replies);
          } catch (const protocol::ProtocolError&) {
            std::_Exit(2);
          }
        });
      } catch (const std::system_error&) {
        std::_Exit(1);
      }
    }
    if (!write_all(STDOUT_FILENO, protocol::encode(hello_))) std::_Exit(1);
    greeting.unlock();
    Replies replies(protocol::lane_reply_fd(0), protocol::LANE_HELD_REPLIES);
    Requests requests(protocol::lane_input_fd(0), replies);
    serve_alone(requests, replies);
    for (std::thread& t : threads) t.join();
  }

  // Several threads: this one reads the inputs (and splits mailboxes) into a queue
  // that the workers take from in order. An input alone is the only one in flight:
  // it is served here, in order, once the workers are done.
  void read_for_workers() {
    Scratch scratch;
    std::vector<Task> batch;
    for (;;) {
      // What has come is handed over in one go: waking a worker costs more than the
      // short work it then does, so it is woken for a batch, not for each input.
      if (!batch.empty() && !requests_.has_whole_frame()) queue(batch);
      Input in;
      std::string_view bytes;
      std::shared_ptr<const std::string> owner;
      if (!requests_.next_shared(in, bytes, owner)) break;
      if (in.alone) {
        queue(batch);
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return tasks_.empty() && busy_ == 0; });
        lock.unlock();
        serve_input(in, bytes, scratch, replies_);
        continue;
      }
      if (!in.mailbox) {
        batch.push_back(Task{in.seq, 0, std::move(in.name), std::move(owner), bytes, {}});
        if (batch.size() >= 256) queue(batch);
        continue;
      }
      split(in, bytes, replies_, [&](std::uint64_t index, std::string&& message) {
        batch.push_back(Task{in.seq, index, in.name, nullptr, {}, std::move(message)});
        if (batch.size() >= 64) queue(batch);
      });
    }
    queue(batch);
  }

  // Hands `batch` to the workers (emptying it), once the queue has room for it.
  void queue(std::vector<Task>& batch) {
    if (batch.empty()) return;
    std::size_t weight = 0;
    for (const Task& t : batch) weight += t.weight();
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return queued_ == 0 || queued_ + weight <= QUEUED_BYTES; });
      queued_ += weight;
      for (Task& t : batch) tasks_.push_back(std::move(t));
    }
    batch.clear();
    ready_.notify_all();
  }

  void end_work() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }

  // A worker: takes the next task, analyses it, and writes the replies it holds
  // once there is no task left to take (so that no reply waits while all are idle).
  void work() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !tasks_.empty() || ended_; });
      if (tasks_.empty()) return;
      Task t = std::move(tasks_.front());
      tasks_.pop_front();
      queued_ -= t.weight();
      ++busy_;
      lock.unlock();
      room_.notify_one();
      const std::uint64_t index = t.index == 0 ? 1 : t.index;
      Outcome o = outcome_of(t.seq, index, t.name, t.index, t.bytes(), scratch);
      t = Task{};
      replies_.add(o, false);
      lock.lock();
      // The last worker to go idle writes what all of them hold (each added its
      // own before it counted itself idle); until then the replies gather, up to a
      // batch.
      if (--busy_ == 0 && tasks_.empty()) {
        idle_.notify_all();
        lock.unlock();
        replies_.flush();
        lock.lock();
      }
    }
  }

  const Printing printing_;
  const unsigned jobs_, lanes_;
  const protocol::Hello hello_;
  std::mutex greeting_;  // held until the greeting is written
  Replies replies_{STDOUT_FILENO};
  Requests requests_{STDIN_FILENO, replies_};
  std::mutex mutex_;
  std::condition_variable ready_, room_, idle_;
  std::deque<Task> tasks_;  // in input order; index 0: a whole file
  std::size_t queued_ = 0, busy_ = 0;
  bool ended_ = false;
};

// Only the lanes' pipes stay open: anything else the broker had open and did not
// mark close-on-exec is none of this process's business. Standard error is
// /dev/null.
void close_other_descriptors(unsigned lanes) {
  const int first = protocol::lane_reply_fd(lanes - 1) + 1;
  if (::close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
  for (int fd = first; fd < 1024; ++fd) ::close(fd);
}

void limit_memory() {
#ifndef PHISHING_SCAN_NO_MEMORY_LIMIT
  const rlimit limit{MEMORY_LIMIT, MEMORY_LIMIT};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// As in the broker before: freed memory is kept for the next message rather than
// handed back and faulted in again (see main.cpp).
void keep_memory_for_reuse() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace

namespace {

// Seals this process and serves; `args` as after SEALED_ARG.
int serve(std::vector<std::string> args) {
  if (args.size() < 3) return 2;
  const std::string_view flags = args[0];
  Printing printing;
  printing.json = flags.find('j') != std::string_view::npos;
  printing.show = flags.find('s') != std::string_view::npos;
  printing.pdf = flags.find('p') != std::string_view::npos;
  printing.labelled = flags.find('l') != std::string_view::npos;
  const unsigned jobs = static_cast<unsigned>(std::max(1L, std::strtol(args[1].c_str(), nullptr, 10)));
  const unsigned lanes = static_cast<unsigned>(
      std::clamp(std::strtol(args[2].c_str(), nullptr, 10), 1L, static_cast<long>(protocol::MAX_LANES)));
#ifdef PHISHING_SCAN_SEAL_PROBE
  std::vector<std::string> probes;
  for (std::size_t i = 3; i + 1 < args.size(); i += 2)
    if (args[i] == "--probe") probes.push_back(args[i + 1]);
#endif
  args = {};

  close_other_descriptors(lanes);
  ::prctl(PR_SET_NAME, "phishing-scan-s", 0, 0, 0);  // for ps and top, which show "exe"
  std::signal(SIGPIPE, SIG_DFL);
  keep_memory_for_reuse();
  limit_memory();
  // What glibc would read from a file on first use: the time zone, for the date in
  // the report.
  ::tzset();
  quenbase::carried::prepare_before_seal();
  // The seal comes before the first byte of an input is read and before any other
  // thread starts, and cannot be asked away.
#ifdef PHISHING_SCAN_SEAL_PROBE
  // The test build can stand in for a kernel without seccomp.
  const bool unsealed = std::find(probes.begin(), probes.end(), "as-if-unsealed") != probes.end();
  protocol::Hello hello{unsealed ? quenbase::seal::Outcome{false, 0, "as if this kernel had no seccomp"}
                                 : quenbase::seal::seal_worker(),
                        {}};
  for (const std::string& probe : probes)
    if (probe != "as-if-unsealed") hello.notes += try_after_seal(probe);
#else
  protocol::Hello hello{quenbase::seal::seal_worker(), {}};
#endif
  return Server(printing, jobs, lanes, std::move(hello)).run();
}

}  // namespace

std::optional<int> run_if_asked(int argc, char** argv) {
  if (argc < 2 || argv[1] != protocol::SEALED_ARG) return std::nullopt;
  return serve(std::vector<std::string>(argv + 2, argv + argc));
}

void run_forked(const std::vector<std::string>& args) {
  const int status = serve(args);
  // Nothing of the broker's that the fork copied (its buffered output, its exit
  // handlers) runs here.
  std::_Exit(status);
}

}  // namespace phishing_scan::sealed
