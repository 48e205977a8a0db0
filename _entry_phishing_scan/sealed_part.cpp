#include "_entry_phishing_scan/sealed_part.hpp"

#include "_entry_phishing_scan/analysis.hpp"
#include "_entry_phishing_scan/protocol.hpp"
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
// replies of at most this many inputs besides those in work (see main.cpp).
constexpr std::size_t HELD_REPLIES = 32;
constexpr std::size_t HELD_BYTES = std::size_t{256} << 10;

// The buffer that inputs are read through; an input at most this large is read
// whole into it and analysed in place when one thread does all the work.
constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;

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

// The replies, written to standard output in batches.
class Replies {
 public:
  explicit Replies(int fd) : fd_(fd) {}
  // Adds one reply; writes the batch at once when `now`, when the batch is full,
  // or while the reader waits for the broker (it would not write them meanwhile).
  void add(const protocol::Reply& reply, bool now) {
    const std::string frame = protocol::encode(reply);
    const std::lock_guard lock(mutex_);
    held_ += frame;
    if (now || waiting_ || ++count_ >= HELD_REPLIES || held_.size() >= HELD_BYTES) flush_locked();
  }
  // The reader is about to wait for input (true) or has it (false).
  void waiting(bool w) {
    const std::lock_guard lock(mutex_);
    waiting_ = w;
    if (w) flush_locked();
  }
  void flush() {
    const std::lock_guard lock(mutex_);
    flush_locked();
  }

 private:
  void flush_locked() {
    if (!held_.empty() && !write_all(fd_, held_)) std::_Exit(0);  // the broker has gone
    held_.clear();
    count_ = 0;
  }
  int fd_;
  std::mutex mutex_;
  std::string held_;
  std::size_t count_ = 0;
  bool waiting_ = false;
};

// The inputs, read from standard input through one buffer.
class Requests {
 public:
  Requests(int fd, Replies& replies) : fd_(fd), replies_(replies) { buf_.resize(READ_BUFFER + 4096); }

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
    input = protocol::decode_input_head(std::string_view(buf_).substr(begin_ + 16, head));
    begin_ += 16 + head;
    const std::uint64_t size = total - 8 - head;
    if (size > msgfile::MAX_FILE_BYTES) throw protocol::ProtocolError("an input too large");
    if (in_place && size <= READ_BUFFER) {
      if (!fill(size)) throw protocol::ProtocolError("input cut short");
      bytes = std::string_view(buf_).substr(begin_, size);
      begin_ += size;
      return true;
    }
    // Only what the buffer holds is copied; the rest is read straight into place.
    hold.resize(size);
    const std::size_t have = std::min<std::size_t>(size, end_ - begin_);
    std::memcpy(hold.data(), buf_.data() + begin_, have);
    begin_ += have;
    for (std::size_t got = have; got < size;) {
      replies_.waiting(true);
      const ssize_t n = ::read(fd_, hold.data() + got, size - got);
      replies_.waiting(false);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw protocol::ProtocolError("input cut short");
      got += static_cast<std::size_t>(n);
    }
    bytes = hold;
    return true;
  }

 private:
  std::uint64_t u64(std::size_t at) const {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(buf_[at + i])} << (8 * i);
    return v;
  }

  // At least `n` bytes in the buffer from begin_; false at the end of input first.
  bool fill(std::size_t n) {
    if (end_ - begin_ >= n) return true;
    if (begin_ + n > buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (n > buf_.size()) buf_.resize(n);
    }
    while (end_ - begin_ < n) {
      // Only when nothing is buffered may the read wait; the replies held meanwhile
      // go out first.
      replies_.waiting(true);
      const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      replies_.waiting(false);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      end_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_;
  Replies& replies_;
  std::string buf_;
  std::size_t begin_ = 0, end_ = 0;
};

#ifdef PHISHING_SCAN_SEAL_PROBE
// The test build's stand-in for a hostile input: a marker in its bytes makes the
// analysis of it fail as a fault of the parser would.
void spring_planted_fault(std::string_view bytes) { spring_fault(bytes); }
#else
void spring_planted_fault(std::string_view) {}
#endif

struct Task {
  std::uint64_t seq = 0, index = 0;
  std::string name;
  std::string bytes;
};

class Server {
 public:
  Server(const Printing& printing, unsigned jobs) : printing_(printing), jobs_(std::max(1u, jobs)) {}

  int run() {
    try {
      if (jobs_ == 1) {
        serve_alone();
      } else {
        std::vector<std::thread> threads;
        try {
          for (unsigned i = 1; i < jobs_; ++i) threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
        work();
        for (std::thread& t : threads) t.join();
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
      spring_planted_fault(bytes);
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
  // says how many outcomes the mailbox gave.
  template <class Take>
  void split(const Input& in, std::string_view bytes, Take&& take) {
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
        replies_.add(o, in.alone);
      }
    } catch (const std::bad_alloc&) {
      if (++index >= in.from) {
        Outcome o;
        o.seq = in.seq, o.index = index, o.out_of_memory = true;
        replies_.add(o, in.alone);
      }
    }
    replies_.add(protocol::Done{in.seq, index}, in.alone);
  }

  // One input, all on this thread: the outcomes in order, each announced first
  // when the input is alone.
  void serve_input(const Input& in, std::string_view bytes, Scratch& scratch) {
    if (!in.mailbox) {
      if (in.alone) replies_.add(protocol::Starting{in.seq, 1, bytes.size()}, true);
      replies_.add(outcome_of(in.seq, 1, in.name, 0, bytes, scratch), in.alone);
      return;
    }
    split(in, bytes, [&](std::uint64_t index, std::string&& message) {
      if (in.alone) replies_.add(protocol::Starting{in.seq, index, message.size()}, true);
      replies_.add(outcome_of(in.seq, index, in.name, index, message, scratch), in.alone);
    });
  }

  // One thread for everything: each input is analysed where it was read.
  void serve_alone() {
    Scratch scratch;
    std::string hold;
    Input in;
    std::string_view bytes;
    while (requests_.next(in, bytes, hold, true)) {
      serve_input(in, bytes, scratch);
      if (hold.capacity() > (64u << 20)) std::string().swap(hold);
    }
  }

  // Several threads: each reads the next input when it is free and analyses it; a
  // mailbox's messages are queued for whichever thread is free, and taken before
  // the next input is read.
  void work() {
    Scratch scratch;
    std::string hold;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!tasks_.empty()) {
        Task t = std::move(tasks_.front());
        tasks_.pop_front();
        queued_ -= t.bytes.size();
        room_.notify_one();
        lock.unlock();
        replies_.add(outcome_of(t.seq, t.index, t.name, t.index, t.bytes, scratch), false);
        t = Task{};
        lock.lock();
        continue;
      }
      if (ended_) return;
      if (reading_) {
        ready_.wait(lock);
        continue;
      }
      reading_ = true;
      lock.unlock();
      Input in;
      std::string_view bytes;
      bool got = false;
      try {
        got = requests_.next(in, bytes, hold, false);
      } catch (...) {
        lock.lock();
        ended_ = true;
        reading_ = false;
        ready_.notify_all();
        throw;
      }
      if (!got) {
        lock.lock();
        ended_ = true;
        reading_ = false;
        ready_.notify_all();
        return;
      }
      if (in.mailbox && !in.alone) {
        split(in, bytes, [&](std::uint64_t index, std::string&& message) {
          std::unique_lock queue(mutex_);
          room_.wait(queue, [&] { return queued_ == 0 || queued_ + message.size() <= QUEUED_BYTES; });
          queued_ += message.size();
          tasks_.push_back(Task{in.seq, index, in.name, std::move(message)});
          ready_.notify_one();
        });
        lock.lock();
        reading_ = false;
        ready_.notify_all();
        continue;
      }
      // An input alone is the only one in flight: it is analysed before the next
      // is read (there is none to read).
      lock.lock();
      reading_ = false;
      ready_.notify_one();
      lock.unlock();
      serve_input(in, bytes, scratch);
      if (hold.capacity() > (64u << 20)) std::string().swap(hold);
      lock.lock();
    }
  }

  const Printing printing_;
  const unsigned jobs_;
  Replies replies_{STDOUT_FILENO};
  Requests requests_{STDIN_FILENO, replies_};
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Task> tasks_;
  std::size_t queued_ = 0;
  bool reading_ = false, ended_ = false;
};

// Only the two pipes stay open: anything else the broker had open and did not mark
// close-on-exec is none of this process's business. Standard error is /dev/null.
void close_other_descriptors() {
  if (::close_range(3, ~0u, 0) == 0) return;
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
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

std::optional<int> run_if_asked(int argc, char** argv) {
  if (argc < 4 || argv[1] != protocol::SEALED_ARG) return std::nullopt;
  const std::string_view flags = argv[2];
  Printing printing;
  printing.json = flags.find('j') != std::string_view::npos;
  printing.show = flags.find('s') != std::string_view::npos;
  printing.pdf = flags.find('p') != std::string_view::npos;
  printing.labelled = flags.find('l') != std::string_view::npos;
  const unsigned jobs = static_cast<unsigned>(std::max(1L, std::strtol(argv[3], nullptr, 10)));
#ifdef PHISHING_SCAN_SEAL_PROBE
  const std::vector<std::string> probes = take_probes(argc, argv);
#endif

  close_other_descriptors();
  ::prctl(PR_SET_NAME, "phishing-scan-s", 0, 0, 0);  // for ps and top, which show "exe"
  std::signal(SIGPIPE, SIG_DFL);
  keep_memory_for_reuse();
  limit_memory();
  // What glibc would read from a file on first use: the time zone, for the date in
  // the report.
  ::tzset();
  // The seal comes before the first byte of an input is read and before any other
  // thread starts, and cannot be asked away.
  protocol::Hello hello{quenbase::seal::seal_worker(), {}};
#ifdef PHISHING_SCAN_SEAL_PROBE
  for (const std::string& probe : probes) hello.notes += try_after_seal(probe);
#endif
  if (!write_all(STDOUT_FILENO, protocol::encode(hello))) return 1;
  return Server(printing, jobs).run();
}

}  // namespace phishing_scan::sealed
