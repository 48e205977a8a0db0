#include "_entry_phishing_scan/broker.hpp"

#include "_entry_phishing_scan/inputs.hpp"
#include "_entry_phishing_scan/protocol.hpp"
#include "_entry_phishing_scan/sealed_link.hpp"
#include "quenbase/child.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/pdfw.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <system_error>

namespace msgfile = quenbase::msgfile;

namespace phishing_scan {

namespace {

using Clock = std::chrono::steady_clock;
using protocol::Outcome;

constexpr std::string_view PROGRAM = "phishing-scan";
enum Exit : int { OK = 0, INTERNAL = 1, USAGE_OR_READ = 2, REJECTED = 3 };

// The inputs in the sealed part's hands weigh at most this much (one heavier input
// goes alone), and at most this many wait to be printed.
constexpr std::size_t BYTE_BUDGET = std::size_t{128} << 20;
constexpr std::size_t WINDOW = 8192;
// What the sealed part may hold back unwritten besides the inputs in work (see
// sealed_part.cpp): after a crash, the inputs of which it may have been working on
// one are the first jobs + HELD_REPLIES + 1 unanswered ones with one lane, and the
// first protocol::LANE_HELD_REPLIES + 1 unanswered ones of each lane with more.
constexpr std::size_t HELD_REPLIES = 32;
// How long a fresh sealed part may take to start and greet, on top of the inputs'
// own limits: a part that has not greeted by then is one that cannot be started.
constexpr std::chrono::milliseconds STARTUP_ALLOWANCE{60'000};
// With several lanes, each is fed as its thread answers: it has at most this many
// inputs in work, and another while these weigh less than LANE_BYTES. A few times
// what a thread holds back, so that it has more to do while its replies are on the
// way, and no more, so that inputs slow to analyse keep few others waiting behind
// them while the other lanes' threads run out of work.
constexpr std::size_t LANE_INPUTS = 4 * protocol::LANE_HELD_REPLIES;
constexpr std::size_t LANE_BYTES = std::size_t{4} << 20;
// A lane is given inputs this many at a time, so that its thread, woken by the
// first, finds the others already there: waking a thread costs the broker more
// than writing an input.
constexpr std::size_t LANE_BURST = protocol::LANE_HELD_REPLIES;

// One input in the run's order: the bytes it was read as, kept until every outcome
// of it is in (to run it again if the sealed part dies), and its outcomes.
struct Entry {
  std::uint64_t seq = 0;
  std::string name;
  bool mailbox = false;
  std::string bytes;
  std::size_t size = 0;
  bool sent = false;
  bool loaded = false;  // counted in the load of `lane`, to which it was sent
  unsigned lane = 0;
  std::map<std::uint64_t, Outcome> outcomes;  // by index, from 1
  std::optional<std::uint64_t> count;         // how many outcomes there are, once known
  std::uint64_t printed = 0;

  bool answered() const { return count && outcomes.size() >= *count; }
  std::uint64_t first_missing() const {
    std::uint64_t i = 1;
    for (const auto& [index, o] : outcomes) {
      if (index != i) break;
      ++i;
    }
    return i;
  }
};

Outcome failure(const Entry& e, std::uint64_t index, const std::string& why) {
  Outcome o;
  o.seq = e.seq;
  o.index = index;
  o.err = std::string(PROGRAM) + ": cannot analyse " + shown_name(e.name, e.mailbox ? index : 0) + ": " + why + "\n";
  o.unreadable = true;
  return o;
}

const char* const OUT_OF_MEMORY = "it needs more memory than the sealed analyser may use";

std::string printing_flags(const BrokerSettings& s) {
  std::string f;
  if (s.printing.json) f += 'j';
  if (s.printing.show) f += 's';
  if (s.printing.pdf) f += 'p';
  if (s.printing.labelled) f += 'l';
  return f.empty() ? "-" : f;
}

// Mailboxes go through one lane, whose thread hands their messages to the others;
// files each to a lane of its own thread, as many as the descriptors the broker
// may open allow (four a lane while the part starts, and room for the inputs).
unsigned lanes_of(const BrokerSettings& s) {
  if (s.mbox) return 1;
  unsigned lanes = std::clamp(s.jobs, 1u, protocol::MAX_LANES);
  rlimit open_files{};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY)
    lanes = static_cast<unsigned>(std::clamp<rlim_t>((open_files.rlim_cur - std::min<rlim_t>(open_files.rlim_cur, 64)) / 4,
                                                     1, lanes));
  return lanes;
}

std::vector<std::string> sealed_args(const BrokerSettings& s) {
  const unsigned lanes = lanes_of(s);
  std::vector<std::string> args{printing_flags(s), std::to_string(lanes > 1 ? lanes : s.jobs), std::to_string(lanes)};
  for (const std::string& p : s.probes) args.insert(args.end(), {"--probe", p});
  return args;
}

// The inputs in order: named files, the files of named folders in their place,
// standard input for "-".
class Walker {
 public:
  explicit Walker(const std::vector<std::string_view>& inputs) : inputs_(inputs) {}

  std::optional<Item> next() {
    for (;;) {
      if (folder_) {
        if (std::optional<Item> item = folder_->next()) return item;
        folder_.reset();
      }
      if (next_ >= inputs_.size()) return std::nullopt;
      Item item{std::string(inputs_[next_++]), std::nullopt, false};
      if (!is_folder(item.name)) return item;
      folder_.emplace(item.name);
    }
  }

 private:
  const std::vector<std::string_view>& inputs_;
  std::size_t next_ = 0;
  std::optional<FolderWalk> folder_;  // the named folder being walked
};

// An item read: its bytes, or why they could not be had.
struct Read {
  Item item;
  std::string bytes;
  std::optional<std::string> error;
};

void read_item(Read& r) {
  if (r.item.error) {
    r.error = r.item.error;
    return;
  }
  try {
    msgfile::read_file(r.item.name, r.bytes);
  } catch (const msgfile::OpenError& err) {
    // A folder here is one that was a file a moment before, or one met in a walk
    // (which follows no link to a folder).
    r.error = err.what();
  }
}

// Reads files ahead of their turn, on threads of its own: opening and reading many
// small files costs the broker more than anything else it does, and the sealed
// part with several threads analyses faster than one thread reads. Results are
// taken in the order the items were given. With no thread, take() reads.
class ReadAhead {
 public:
  explicit ReadAhead(unsigned threads) {
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // How many items it should hold to keep its threads busy.
  std::size_t depth() const { return threads_.empty() ? 1 : 256 * threads_.size(); }
  std::size_t held() const { return jobs_.size(); }

  // Gives items to read. One waiting thread is woken, and it wakes the next while
  // there is more to read: waking every idle thread at once costs the broker's own
  // thread more than anything else it does for an input.
  void give(std::vector<Item>& items) {
    if (items.empty()) return;
    bool waiting;
    {
      const std::lock_guard lock(mutex_);
      for (Item& item : items) {
        auto job = std::make_unique<Job>();
        job->read.item = std::move(item);
        jobs_.push_back(std::move(job));
      }
      waiting = idle_ > 0;
    }
    items.clear();
    if (waiting) queued_.notify_one();
  }

  Read take() {
    std::unique_lock lock(mutex_);
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++taken_;
    if (!job->claimed) {
      // No thread has come to it: read it here.
      job->claimed = true;
      lock.unlock();
      read_item(job->read);
      return std::move(job->read);
    }
    awaited_ = job.get();
    done_.wait(lock, [&] { return job->done; });
    awaited_ = nullptr;
    const bool was_full = ahead_ >= AHEAD_BYTES;
    ahead_ -= job->read.bytes.size();
    if (was_full && ahead_ < AHEAD_BYTES && idle_ > 0) queued_.notify_one();  // reading may go on
    return std::move(job->read);
  }

 private:
  struct Job {
    Read read;
    bool claimed = false, done = false;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Reading stops while what was read and not taken weighs too much.
      const auto ready = [&] {
        return stopping_ || (std::max(claimed_, taken_) - taken_ < jobs_.size() && ahead_ < AHEAD_BYTES);
      };
      if (!ready()) {
        ++idle_;
        queued_.wait(lock, ready);
        --idle_;
      }
      if (stopping_) return;
      if (claimed_ < taken_) claimed_ = taken_;  // take() read those itself
      Job* job = jobs_[claimed_ - taken_].get();
      ++claimed_;
      if (job->claimed) continue;
      job->claimed = true;
      // Another waiting thread is woken for what is left, here rather than by the
      // broker.
      const bool more = idle_ > 0 && claimed_ - taken_ < jobs_.size() && ahead_ < AHEAD_BYTES;
      lock.unlock();
      if (more) queued_.notify_one();
      read_item(job->read);
      lock.lock();
      job->done = true;
      ahead_ += job->read.bytes.size();
      if (awaited_ == job) done_.notify_one();  // only a wait for this one is woken
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_, done_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::size_t taken_ = 0, claimed_ = 0;  // counted from the first item given
  Job* awaited_ = nullptr;               // the one take() waits for
  // The bytes read and not yet taken, and how many may be: beyond it, reading
  // waits for the broker (a file larger than this is read alone).
  static constexpr std::size_t AHEAD_BYTES = std::size_t{64} << 20;
  std::size_t ahead_ = 0;
  bool stopping_ = false;
  std::size_t idle_ = 0;  // the threads waiting for something to read
  std::vector<std::thread> threads_;
};

struct Fatal {
  std::string why;
};

// With several lanes, a thread of the broker serves each: it takes the next inputs
// to send from a queue that all share, reads their files, writes them to its lane,
// reads and checks the lane's replies, and posts the outcomes for the broker's own
// thread, which keeps only the walk, the order and the printing. One thread for
// every lane costs each input a wake-up at most, and the broker's thread nothing
// but its place in line: with one thread doing it all, that thread was what the
// sealed part's threads waited for.
class LaneThreads {
 public:
  // An input to send: its number and name, and the bytes it was read as when it
  // is sent again after the sealed part ended.
  struct Job {
    std::uint64_t seq = 0;
    std::string name;
    std::optional<std::string> bytes;
  };
  // An input sent on a lane and not yet answered when the lane's thread ended.
  struct Unanswered {
    std::uint64_t seq = 0;
    std::string bytes;
  };
  // What the threads know of the sealed part at a glance.
  struct Status {
    bool failed = false;      // a lane broke, or the part sent what it had no business sending
    bool lied = false;        // the latter
    bool reading = false;     // a file is being read, or was read slowly since the last look
    std::size_t in_work = 0;  // inputs sent and not answered
    std::size_t largest = 0;  // the largest of them
  };

  LaneThreads(const BrokerSettings& s, unsigned lanes) : s_(s), largest_(lanes), returned_(lanes) {}
  ~LaneThreads() { park(); }
  LaneThreads(const LaneThreads&) = delete;
  LaneThreads& operator=(const LaneThreads&) = delete;

  // Starts a thread for each lane of `link`, which has greeted or not. Without
  // a thread for every lane the run cannot go on: the part is ended and Fatal
  // thrown.
  void start(SealedLink& link, bool greeted) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = false;
      failed_ = lied_ = false;
      greeted_ = greeted;
      for (auto& r : returned_) r.clear();
    }
    try {
      for (unsigned lane = 0; lane < link.lanes(); ++lane)
        threads_.emplace_back([this, &link, lane] { serve(link, lane); });
    } catch (const std::system_error& e) {
      park(&link);
      throw Fatal{std::string("no thread could be started to serve it: ") + e.what()};
    }
  }

  // Ends every thread; with the part still running, after killing it. The inputs
  // each lane had unanswered are left in returned(), in the order they were sent.
  void park(SealedLink* link = nullptr) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    greeting_.notify_all();
    if (link) link->kill();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  std::vector<std::deque<Unanswered>>& returned() { return returned_; }

  // Adds inputs to send, after those waiting (or before them, in their order).
  void give(std::vector<Job>& jobs, bool first = false) {
    if (jobs.empty()) return;
    bool idle;
    {
      const std::lock_guard lock(mutex_);
      if (first)
        queue_.insert(queue_.begin(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
      else
        queue_.insert(queue_.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
      idle = idle_ > 0;
    }
    jobs.clear();
    // One waiting thread is woken, and it wakes the next while inputs are left:
    // waking them all at once costs the broker's thread more than all else it does.
    if (idle) work_.notify_one();
  }

  std::size_t waiting() {
    const std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // Waits at most `at_most` for the outcome of input `awaited` (of any, without
  // one) or many others, for a lane to fail, or (with `more`, when the broker has
  // inputs to give) for the inputs waiting to run low. Outcomes that cannot be
  // printed yet wake no one: they are taken with the one awaited.
  void wait(std::chrono::milliseconds at_most, bool more, std::optional<std::uint64_t> awaited) {
    std::unique_lock lock(mutex_);
    awaited_ = awaited;
    for (const auto& r : posted_) arrived_ |= is_awaited(r);
    wants_more_ = more;
    if (should_wake()) return;
    main_waiting_ = true;
    done_.wait_for(lock, at_most, [&] { return should_wake(); });
    main_waiting_ = false;
  }

  // What the lanes' threads have posted since the last call, in `replies`.
  void take(std::vector<protocol::Reply>& replies, Status& status) {
    replies.clear();
    const std::lock_guard lock(mutex_);
    replies.swap(posted_);
    arrived_ = false;
    status.failed = failed_;
    status.lied = lied_;
    status.reading = reading_ > 0 || read_slowly_;
    read_slowly_ = false;
    status.in_work = in_work_;
    status.largest = largest_.empty() ? 0 : *std::max_element(largest_.begin(), largest_.end());
  }

  // How many inputs wait to be sent: enough that no lane runs out while the
  // broker's thread prints, and the broker gives more once they are fewer.
  static constexpr std::size_t DEPTH = 1024, LOW_WATER = 512;

 private:
  struct InFlight {
    std::uint64_t seq = 0;
    std::string bytes;
    bool answered = false;
  };

  // Under the mutex: what the broker's thread waits for has come.
  bool is_awaited(const protocol::Reply& r) const {
    if (!awaited_) return true;
    const auto* o = std::get_if<Outcome>(&r);
    return !o || o->seq == *awaited_;
  }
  bool should_wake() const {
    return arrived_ || failed_ || posted_.size() >= POSTED_BATCH || (wants_more_ && queue_.size() < LOW_WATER);
  }
  // Outcomes posted before the broker's thread is woken without the one it awaits.
  static constexpr std::size_t POSTED_BATCH = 256;

  // A reply that `lane` may send, given what it was sent; false for any other.
  bool expected(const SealedLink& link, unsigned lane, std::deque<InFlight>& flight, bool& greeted,
                protocol::Reply& reply) {
    if (std::holds_alternative<protocol::Hello>(reply)) {
      if (greeted) return false;
      greeted = true;
      return true;
    }
    if (!greeted) return false;  // the greeting comes first
    auto* o = std::get_if<Outcome>(&reply);
    if (!o || o->index != 1 || o->out_of_memory || (!o->pdf.empty() && !s_.printing.pdf)) return false;
    for (InFlight& f : flight) {
      if (f.seq != o->seq) continue;
      // Only an input whose frame is wholly in the pipe can have been read.
      if (f.answered || link.holds(lane, f.bytes)) return false;
      f.answered = true;
      return true;
    }
    return false;
  }

  void serve(SealedLink& link, unsigned lane) {
    // A lane whose part has gone is a broken pipe, not a signal that ends the
    // broker: SIGPIPE stays blocked on this thread for its whole life, and one
    // left pending goes with it.
    const quenbase::child::NoSigpipe quiet;
    std::deque<InFlight> flight;
    std::size_t flight_bytes = 0, max_frame = std::size_t{16} << 20;
    std::vector<Job> taken;
    std::vector<protocol::Reply> replies;
    std::vector<protocol::Reply> out;
    bool greeted;
    {
      const std::lock_guard lock(mutex_);
      greeted = greeted_;
    }
    // What changed since the lane last told: files read, inputs sent, answered.
    std::size_t read = 0, added = 0, sent = 0, freed = 0, answered = 0;
    // Under the mutex: posts what was read and tells what changed, and says
    // whether the broker's thread is to be woken.
    const auto settle = [&] {
      for (auto& r : out) {
        if (std::holds_alternative<protocol::Hello>(r)) {
          greeted_ = true;
          greeting_.notify_all();  // the other lanes may read now
        }
        arrived_ |= is_awaited(r);
        posted_.push_back(std::move(r));
      }
      out.clear();
      reading_ -= read;
      total_bytes_ = total_bytes_ + added - freed;
      in_work_ = in_work_ + sent - answered;
      read = added = sent = freed = answered = 0;
      std::size_t largest = 0;
      for (const InFlight& f : flight) largest = std::max(largest, f.bytes.size());
      largest_[lane] = largest;
      return main_waiting_ && should_wake();
    };
    const auto tell = [&] {
      std::unique_lock lock(mutex_);
      const bool wake = settle();
      lock.unlock();
      if (wake) done_.notify_one();
    };
    // How the lane ended: a thread that ends leaves its unanswered inputs for the
    // broker.
    const auto end = [&](bool failed, bool lied) {
      std::unique_lock lock(mutex_);
      settle();
      total_bytes_ -= flight_bytes;
      flight_bytes = 0;
      for (InFlight& f : flight) {
        if (!f.answered) returned_[lane].push_back(Unanswered{f.seq, std::move(f.bytes)});
        --in_work_;
      }
      flight.clear();
      failed_ |= failed;
      lied_ |= lied;
      const bool wake = main_waiting_ && should_wake();
      lock.unlock();
      if (wake) done_.notify_one();
    };
    bool more_waiting = false;  // inputs were left in the queue at the last look
    for (;;) {
      // Takes inputs while the lane has room for them: a few at a time, so that
      // the part's thread, woken by the first, finds the others there.
      {
        std::unique_lock lock(mutex_);
        bool wake = settle();
        for (;;) {
          if (stopping_) {
            lock.unlock();
            if (wake) done_.notify_one();
            end(false, false);
            return;
          }
          if (!greeted && lane != 0) greeted = greeted_;
          while (!queue_.empty() && taken.size() < LANE_BURST && flight.size() + taken.size() < LANE_INPUTS &&
                 (flight.empty() || (flight_bytes < LANE_BYTES && total_bytes_ < BYTE_BUDGET))) {
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
            if (!taken.back().bytes) ++reading_;
          }
          // The first lane reads the greeting even with nothing to send.
          if (!taken.empty() || !flight.empty() || (lane == 0 && !greeted)) break;
          if (wake) done_.notify_one();
          wake = false;
          ++idle_;
          work_.wait(lock);
          --idle_;
        }
        // More could be taken at once only if some were and others are left.
        more_waiting = !taken.empty() && !queue_.empty();
        if (!queue_.empty() && idle_ > 0) work_.notify_one();  // the next waiting lane takes the rest
        if (wake || (main_waiting_ && wants_more_ && queue_.size() < LOW_WATER)) done_.notify_one();
      }
      if (!taken.empty()) {
        for (Job& job : taken) {
          if (!job.bytes) {
            ++read;
            Read r;
            r.item.name = job.name;
            const auto before = Clock::now();
            read_item(r);
            if (Clock::now() - before > std::chrono::milliseconds(100)) {
              const std::lock_guard lock(mutex_);
              read_slowly_ = true;
            }
            if (r.error) {
              Outcome o = unreadable(job.name, *r.error);
              o.seq = job.seq;
              o.index = 1;
              out.push_back(std::move(o));
              continue;
            }
            job.bytes = std::move(r.bytes);
          }
          InFlight& f = flight.emplace_back(InFlight{job.seq, std::move(*job.bytes), false});
          protocol::Input in;
          in.seq = f.seq;
          in.name = std::move(job.name);
          link.queue(lane, protocol::encode_input_head(in, f.bytes.size()), f.bytes);
          flight_bytes += f.bytes.size();
          added += f.bytes.size();
          ++sent;
          // A reply is at most a multiple of its input (the text shown, the
          // findings quoting it) and the report.
          max_frame = std::max(max_frame, (std::size_t{16} << 20) + 8 * f.bytes.size());
        }
        taken.clear();
      }
      bool open = true, lied = false;
      if (link.lane_has_queued(lane) && !link.write_lane(lane)) open = false;  // what it wrote is still read
      const bool may_read = lane == 0 || greeted;
      if (may_read) {
        replies.clear();
        const bool readable = link.read_lane(lane, replies, max_frame);
        open = readable && open;
        lied = link.lane_malformed(lane);
        for (auto& r : replies) {
          if (!expected(link, lane, flight, greeted, r)) {
            lied = true;
            open = false;
            break;
          }
          out.push_back(std::move(r));
        }
        // The answered inputs leave in the order they came.
        while (!flight.empty() && flight.front().answered) {
          freed += flight.front().bytes.size();
          flight_bytes -= flight.front().bytes.size();
          flight.pop_front();
          ++answered;
        }
      }
      if (!open) {
        end(true, lied);
        return;
      }
      // Outcomes to post, or room for inputs waiting: back to the top, which
      // posts and takes under one lock.
      const bool room = flight.size() < LANE_INPUTS && flight_bytes < LANE_BYTES;
      if (!out.empty() || (more_waiting && room)) continue;
      // Before waiting, what changed is told: the broker's thread judges from it
      // whether the part owes anything.
      if (read + sent + answered > 0) tell();
      // Waits for replies, and for room in the pipe with frames queued; before the
      // greeting, a lane other than the first waits for it instead.
      // With nothing in work, more inputs are what the lane waits for.
      if (flight.empty() && greeted && !link.lane_has_queued(lane)) continue;
      pollfd fds[2];
      nfds_t n = 0;
      if (may_read) fds[n++] = {link.lane_reply_fd(lane), POLLIN, 0};
      if (link.lane_has_queued(lane)) fds[n++] = {link.lane_input_fd(lane), POLLOUT, 0};
      if (n == 0) {
        std::unique_lock lock(mutex_);
        greeting_.wait(lock, [&] { return greeted_ || stopping_; });
        continue;
      }
      ::poll(fds, n, -1);
    }
  }

  const BrokerSettings& s_;
  std::mutex mutex_;
  std::condition_variable work_;      // the lanes' threads wait here for inputs
  std::condition_variable greeting_;  // and here, before they may read, for the greeting
  std::condition_variable done_;  // the broker's thread waits here for outcomes
  std::deque<Job> queue_;
  std::vector<protocol::Reply> posted_;
  bool stopping_ = false, failed_ = false, lied_ = false, greeted_ = false;
  bool main_waiting_ = false, wants_more_ = false;
  std::optional<std::uint64_t> awaited_;  // the input whose outcome the broker's thread waits for
  bool arrived_ = false;                  // posted since the last take
  std::size_t idle_ = 0;         // lanes' threads waiting on work_
  std::size_t reading_ = 0;      // files being read
  bool read_slowly_ = false;     // a file took long to read
  std::size_t total_bytes_ = 0;  // the bytes of every lane's inputs in work
  std::size_t in_work_ = 0;
  std::vector<std::size_t> largest_;
  std::vector<std::deque<Unanswered>> returned_;
  std::vector<std::thread> threads_;
};


class Broker {
 public:
  // `first`: the sealed part started before the broker's threads, if any.
  Broker(const BrokerSettings& s, std::unique_ptr<SealedLink> first)
      : s_(s),
        walker_(s.inputs),
        reader_(s.jobs == 1 || lanes_of(s) > 1 ? 0 : std::clamp(s.jobs / 2, 1u, 8u)),
        link_(std::move(first)),
        loads_(lanes_of(s)) {}

  ~Broker() {
    if (lane_threads_) lane_threads_->park(link_.get());
  }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int run() {
    try {
      if (link_) greeted_ = false, max_frame_ = std::size_t{16} << 20;
      else start();
      if (loads_.size() > 1) loop_lanes();
      else loop();
    } catch (const Fatal& f) {
      if (lane_threads_) lane_threads_->park(link_.get());
      std::fflush(stdout);
      std::fprintf(stderr, "%s: the sealed process that reads messages could not be started: %s\n", PROGRAM.data(),
                   f.why.c_str());
      return INTERNAL;
    }
    if (link_) link_->let_go();
    return internal_ ? INTERNAL : unreadable_ ? USAGE_OR_READ : rejected_ ? REJECTED : OK;
  }

 private:
  // --- the sealed part ---------------------------------------------------------

  void start() {
    try {
      link_ = std::make_unique<SealedLink>(sealed_args(s_), SealedLink::Start::exec, lanes_of(s_));
    } catch (const std::system_error& e) {
      throw Fatal{e.what()};
    }
    greeted_ = false;
    max_frame_ = std::size_t{16} << 20;
  }

  // Ends the sealed part and says how it ended. What was in its lanes is lost.
  Ending stop() {
    link_->kill();
    const Ending ending = link_->reap();
    link_.reset();
    std::fill(loads_.begin(), loads_.end(), Load{});
    feeding_.reset();
    for (Entry& e : entries_) e.loaded = false;
    return ending;
  }

  // A fresh sealed part loads the program and its libraries and seals itself before
  // it greets, which on a loaded or emulated machine can take longer than an input
  // may: none of that is the input's time.
  std::chrono::milliseconds startup_allowance() const {
    return greeted_ ? std::chrono::milliseconds{0} : STARTUP_ALLOWANCE;
  }

  unsigned least_loaded() const {
    unsigned best = 0;
    for (unsigned lane = 1; lane < loads_.size(); ++lane)
      if (loads_[lane].bytes < loads_[best].bytes ||
          (loads_[lane].bytes == loads_[best].bytes && loads_[lane].inputs < loads_[best].inputs))
        best = lane;
    return best;
  }

  bool has_room(unsigned lane, std::size_t inputs) const {
    const Load& l = loads_[lane];
    return loads_.size() == 1 || l.inputs == 0 || (l.inputs + inputs <= LANE_INPUTS && l.bytes < LANE_BYTES);
  }

  // The lane that takes the next input now, if any: the one being fed while its
  // burst lasts, else the least loaded, if it has room for a whole burst.
  std::optional<unsigned> lane_with_room() const {
    if (feeding_ && fed_ < LANE_BURST && has_room(*feeding_, 1)) return feeding_;
    const unsigned best = least_loaded();
    if (!has_room(best, LANE_BURST)) return std::nullopt;
    return best;
  }

  // The same, counted as fed.
  unsigned lane_to_feed() {
    const unsigned lane = *lane_with_room();
    if (feeding_ != lane) feeding_ = lane, fed_ = 0;
    ++fed_;
    return lane;
  }

  void send(Entry& e, bool alone, unsigned lane = 0) {
    e.lane = lane;
    e.loaded = true;
    loads_[lane].bytes += e.size;
    ++loads_[lane].inputs;
    protocol::Input in;
    in.seq = e.seq;
    in.mailbox = e.mailbox;
    in.alone = alone;
    in.from = e.first_missing();
    in.name = e.name;
    link_->queue(lane, protocol::encode_input_head(in, e.bytes.size()), e.bytes);
    e.sent = true;
    // A reply is at most a multiple of its input (the text shown, the findings
    // quoting it) and the report.
    max_frame_ = std::max(max_frame_, (std::size_t{16} << 20) + 8 * e.bytes.size());
  }

  Entry* entry_of(std::uint64_t seq) {
    if (entries_.empty() || seq < entries_.front().seq || seq - entries_.front().seq >= entries_.size()) return nullptr;
    return &entries_[seq - entries_.front().seq];
  }

  // Takes one reply; false when it is one the sealed part had no business sending.
  // `alone`: the entry run alone, whose outcomes of running out of memory stand.
  bool take(protocol::Reply& reply, Entry* alone, std::optional<std::uint64_t>& starting,
            std::optional<std::size_t>& starting_bytes) {
    if (auto* hello = std::get_if<protocol::Hello>(&reply)) {
      if (greeted_) return false;
      greeted_ = true;
      progress_ = Clock::now();  // the inputs' time starts once the part is ready
      if (!first_hello_) {
        first_hello_ = true;
        // Before anything else on standard error: a run without the seal says so.
        if (!hello->sealed.seccomp)
          std::fprintf(stderr, "%s: %s\n", PROGRAM.data(), quenbase::seal::describe(hello->sealed).c_str());
        if (!hello->notes.empty()) std::fputs(hello->notes.c_str(), stderr);
      }
      return true;
    }
    if (!greeted_) return false;  // the greeting comes first
    if (auto* st = std::get_if<protocol::Starting>(&reply)) {
      if (!alone || st->seq != alone->seq || st->index == 0 || st->bytes > alone->size) return false;
      starting = st->index;
      starting_bytes = st->bytes;
      return true;
    }
    const std::uint64_t seq = std::holds_alternative<Outcome>(reply) ? std::get<Outcome>(reply).seq
                                                                     : std::get<protocol::Done>(reply).seq;
    Entry* e = entry_of(seq);
    if (!e || !e->sent || e->answered() || (alone && e != alone)) return false;
    if (e->loaded && link_->holds(e->lane, e->bytes)) return false;  // answered before it could be read
    const std::uint64_t most = e->size + 1;  // no more messages than bytes
    if (auto* d = std::get_if<protocol::Done>(&reply)) {
      if (!e->mailbox || d->outcomes > most || (e->count && *e->count != d->outcomes)) return false;
      if (!e->outcomes.empty() && e->outcomes.rbegin()->first > d->outcomes) return false;
      e->count = d->outcomes;
    } else {
      Outcome& o = std::get<Outcome>(reply);
      if (o.index == 0 || o.index > most || (!e->mailbox && o.index != 1) || (e->count && o.index > *e->count))
        return false;
      if (!o.pdf.empty() && !s_.printing.pdf) return false;
      if (o.out_of_memory) {
        // With other inputs in work at once, the memory may have gone to one of
        // them: only an input run alone is found to need too much.
        if (!alone) return false;
        o = failure(*e, o.index, OUT_OF_MEMORY);
      }
      if (starting && *starting == o.index) starting.reset();
      e->outcomes.emplace(o.index, std::move(o));
    }
    if (e->answered()) finished(*e);
    return true;
  }

  // `e` has every outcome: its bytes are no longer needed.
  void finished(Entry& e) {
    in_flight_ -= e.size;
    --working_;
    if (e.loaded) {
      loads_[e.lane].bytes -= e.size;
      --loads_[e.lane].inputs;
      e.loaded = false;
    }
    std::string().swap(e.bytes);
  }

  // Reads and takes what has come; false when the part has gone or misbehaved.
  bool pump(Entry* alone, std::optional<std::uint64_t>& starting, std::optional<std::size_t>& starting_bytes) {
    if (link_->has_queued() && !link_->write_some()) {
      // The pipe broke: what the part wrote before it went is still read.
      replies_.clear();
      link_->read_some(replies_, max_frame_, lanes_to_read());
      for (auto& r : replies_)
        if (!take(r, alone, starting, starting_bytes)) break;
      return false;  // a broken pipe is the part's end, not a lie
    }
    replies_.clear();
    const bool open = link_->read_some(replies_, max_frame_, lanes_to_read());
    for (auto& r : replies_)
      if (!take(r, alone, starting, starting_bytes)) return !(lied_ = true);
    if (!replies_.empty()) progress_ = Clock::now();
    if (link_->malformed()) lied_ = true;
    return open;
  }

  // The part greets on lane 0 before it answers on any: until then, the other
  // lanes wait, so that no answer is read before the greeting.
  unsigned lanes_to_read() const { return greeted_ ? ~0u : 1u; }

  void wait(std::chrono::milliseconds at_most) {
    link_->poll_fds(fds_, lanes_to_read());
    const auto ms = static_cast<int>(std::clamp<long long>(at_most.count(), 0, 60'000));
    ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), ms);
  }

  // --- the run -----------------------------------------------------------------

  bool may_produce() const {
    return !walked_ && entries_.size() < WINDOW && (in_flight_ == 0 || in_flight_ < BYTE_BUDGET) &&
           lane_with_room().has_value();
  }

  // The next entry, read; nothing once every input has been.
  std::optional<Entry> next_entry() {
    // Topped up a few dozen at a time, so that its threads are woken seldom.
    if (!walker_done_ && reader_.held() + std::min<std::size_t>(64, reader_.depth()) <= reader_.depth()) {
      while (!walker_done_ && reader_.held() + giving_.size() < reader_.depth()) {
        std::optional<Item> item = walker_.next();
        if (!item) walker_done_ = true;
        else giving_.push_back(std::move(*item));
      }
      reader_.give(giving_);
    }
    if (reader_.held() == 0) return std::nullopt;
    Read r = reader_.take();
    Entry e;
    e.name = std::move(r.item.name);
    e.mailbox = s_.mbox;
    e.count = s_.mbox ? std::nullopt : std::optional<std::uint64_t>(1);
    if (r.error) {
      Outcome o = unreadable(e.name, *r.error);
      o.index = 1;
      e.outcomes.emplace(1, std::move(o));
      e.count = 1;
      return e;
    }
    e.bytes = std::move(r.bytes);
    e.size = e.bytes.size();
    return e;
  }

  void produce() {
    for (int n = 0; n < 64 && may_produce(); ++n) {
      std::optional<Entry> e = next_entry();
      if (!e) {
        walked_ = true;
        return;
      }
      e->seq = next_seq_++;
      entries_.push_back(std::move(*e));
      Entry& added = entries_.back();
      if (!added.answered()) {
        in_flight_ += added.size;
        ++working_;
        send(added, false, lane_to_feed());
      }
    }
  }

  // The longest any input in work may take: the part makes no progress for this long
  // only when one of them hangs.
  std::chrono::milliseconds patience() const {
    std::size_t largest = 0;
    for (const Entry& e : entries_)
      if (e.sent && !e.answered()) largest = std::max(largest, e.size);
    return time_limit(s_.base_time_limit, largest);
  }

  void loop() {
    progress_ = Clock::now();
    for (;;) {
      // Time the broker spends reading (say waiting for a terminal on standard
      // input) is no time the sealed part had without progress.
      const auto before = Clock::now();
      produce();
      progress_ += Clock::now() - before;
      std::optional<std::uint64_t> starting;
      std::optional<std::size_t> starting_bytes;
      const bool healthy = pump(nullptr, starting, starting_bytes);
      print_ready();
      if (walked_ && entries_.empty()) return;
      if (!healthy) {
        if (!greeted_) throw Fatal{describe(stop())};
        recover();
        continue;
      }
      // Every input's limit is at least the base one, so the inputs in work are
      // looked through only once that has passed without progress.
      const auto idle = Clock::now() - progress_;
      const auto base = s_.base_time_limit + startup_allowance();
      const bool overdue = working_ > 0 && idle > base;
      const auto allowed = overdue ? patience() + startup_allowance() : base;
      if (overdue && idle > allowed) {
        recover();
        continue;
      }
      if (may_produce()) continue;
      wait(std::chrono::duration_cast<std::chrono::milliseconds>(allowed - idle) + std::chrono::milliseconds(1));
    }
  }

  // The sealed part died, hung or misbehaved with inputs in work: each of those it
  // may have been working on is run again alone, the others are sent again.
  void recover() {
    stop();
    std::vector<Entry*> suspects, others;
    std::vector<std::size_t> per_lane(loads_.size());
    for (Entry& e : entries_) {
      if (!e.sent || e.answered()) continue;
      const bool suspect = loads_.size() > 1 ? per_lane[e.lane]++ <= protocol::LANE_HELD_REPLIES
                                             : suspects.size() < s_.jobs + HELD_REPLIES + 1;
      (suspect ? suspects : others).push_back(&e);
    }
    for (Entry* e : suspects) run_alone(*e);
    if (!link_) start();
    progress_ = Clock::now();
    // The others go to the lanes as they would have, in order.
    for (Entry* e : others) send(*e, false, least_loaded());
  }

  // Runs `e` with nothing else in work, until each of its outcomes is in; the one
  // that ends the part is that input's failure, or that message's.
  void run_alone(Entry& e) {
    while (!e.answered()) {
      if (!link_) start();
      lied_ = false;
      send(e, true);
      std::optional<std::uint64_t> starting;
      std::optional<std::size_t> starting_bytes;
      auto deadline = Clock::now() + time_limit(s_.base_time_limit, e.size) + startup_allowance();
      bool timed_out = false;
      for (;;) {
        const auto before = starting;
        const std::size_t had = e.outcomes.size();
        const bool was_ready = greeted_;
        const bool healthy = pump(&e, starting, starting_bytes);
        if (e.answered()) break;
        if (starting != before || e.outcomes.size() != had || was_ready != greeted_)
          deadline = Clock::now() + time_limit(s_.base_time_limit, starting_bytes.value_or(e.size));
        if (!healthy) break;
        if (Clock::now() >= deadline) {
          timed_out = true;
          break;
        }
        wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
             std::chrono::milliseconds(1));
      }
      if (e.answered()) return;  // the part stays for the next
      const bool was_greeted = greeted_;
      const Ending ending = stop();
      if (!was_greeted) throw Fatal{describe(ending)};
      const std::uint64_t culprit = starting.value_or(e.first_missing());
      const auto allowed = time_limit(s_.base_time_limit, starting_bytes.value_or(e.size));
      const std::string why =
          timed_out ? "it took too long and was stopped after " +
                          std::to_string(std::chrono::ceil<std::chrono::seconds>(allowed).count()) + " s"
                    : lied_ ? std::string("it made the sealed analyser misbehave")
                            : "it made the sealed analyser fail (" + describe(ending) + ")";
      e.outcomes.emplace(culprit, failure(e, culprit, why));
      // Failing between messages, the mailbox itself is what cannot be read on.
      if (e.mailbox && !starting) e.count = e.outcomes.rbegin()->first;
      if (e.answered()) finished(e);
    }
  }

  // --- the run with a thread per lane ------------------------------------------

  // The walk's next inputs, in order, to the lanes' queue; those found unreadable
  // by the walk are answered here.
  void feed_lanes() {
    if (walked_) return;
    std::size_t waiting = lane_threads_->waiting();
    if (waiting >= LaneThreads::LOW_WATER) return;
    while (entries_.size() < WINDOW && waiting + jobs_.size() < LaneThreads::DEPTH) {
      std::optional<Item> item = walker_.next();
      if (!item) {
        walked_ = true;
        break;
      }
      Entry& e = entries_.emplace_back();
      e.seq = next_seq_++;
      e.name = std::move(item->name);
      e.count = 1;
      if (item->error) {
        Outcome o = unreadable(e.name, *item->error);
        o.index = 1;
        e.outcomes.emplace(1, std::move(o));
        continue;
      }
      e.sent = true;
      jobs_.push_back(LaneThreads::Job{e.seq, e.name, std::nullopt});
      // Given a few dozen at a time, so that the lanes start on the first inputs
      // while the walk goes on.
      if (jobs_.size() >= 64) {
        waiting += jobs_.size();
        lane_threads_->give(jobs_);
      }
    }
    lane_threads_->give(jobs_);
  }

  // Takes what the lanes' threads have posted (checked by them against what their
  // lane was sent).
  void collect_lanes() {
    lane_threads_->take(replies_, status_);
    if (replies_.empty()) return;
    progress_ = Clock::now();
    for (auto& r : replies_) {
      if (std::holds_alternative<protocol::Hello>(r)) {
        std::optional<std::uint64_t> none;
        std::optional<std::size_t> no_bytes;
        greeted_ = false;  // the threads have checked that it came once
        take(r, nullptr, none, no_bytes);
        continue;
      }
      Outcome& o = std::get<Outcome>(r);
      if (Entry* e = entry_of(o.seq)) e->outcomes.emplace(1, std::move(o));
    }
  }

  void loop_lanes() {
    progress_ = Clock::now();
    lane_threads_ = std::make_unique<LaneThreads>(s_, link_->lanes());
    lane_threads_->start(*link_, greeted_);
    for (;;) {
      feed_lanes();
      collect_lanes();
      print_ready();
      if (walked_ && entries_.empty()) {
        lane_threads_->park(link_.get());
        return;
      }
      if (status_.failed) {
        recover_lanes();
        continue;
      }
      // Nothing owed, or the broker reading: no time the part had without progress.
      if (status_.reading || (status_.in_work == 0 && greeted_)) progress_ = Clock::now();
      const auto idle = Clock::now() - progress_;
      const auto base = s_.base_time_limit + startup_allowance();
      const bool overdue = status_.in_work > 0 && idle > base;
      const auto allowed = overdue ? time_limit(s_.base_time_limit, status_.largest) + startup_allowance() : base;
      if (overdue && idle > allowed) {
        recover_lanes();
        continue;
      }
      // The next to print, once the greeting is in (before it, anything wakes).
      std::optional<std::uint64_t> awaited;
      if (first_hello_ && !entries_.empty()) awaited = entries_.front().seq;
      lane_threads_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(allowed - idle) +
                              std::chrono::milliseconds(1),
                          !walked_ && entries_.size() < WINDOW, awaited);
    }
  }

  // The sealed part died, hung or misbehaved: the lanes' threads are ended, and of
  // the inputs they had unanswered each that the part may have been working on is
  // run alone, and the others go back to the queue, first, in order.
  void recover_lanes() {
    lane_threads_->park(link_.get());
    collect_lanes();  // what the part wrote before it went
    const Ending ending = stop();
    if (!greeted_) throw Fatal{describe(ending)};
    std::vector<LaneThreads::Unanswered> others;
    for (auto& unanswered : lane_threads_->returned()) {
      std::size_t n = 0;
      for (LaneThreads::Unanswered& u : unanswered) {
        Entry* e = entry_of(u.seq);
        if (!e || e->answered()) continue;
        if (n++ > protocol::LANE_HELD_REPLIES) {
          others.push_back(std::move(u));
          continue;
        }
        e->bytes = std::move(u.bytes);
        e->size = e->bytes.size();
        in_flight_ += e->size;
        ++working_;
        run_alone(*e);
      }
      unanswered.clear();
    }
    if (!link_) start();
    progress_ = Clock::now();
    std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    for (LaneThreads::Unanswered& u : others)
      jobs_.push_back(LaneThreads::Job{u.seq, entry_of(u.seq)->name, std::move(u.bytes)});
    lane_threads_->give(jobs_, true);
    lane_threads_->start(*link_, greeted_);
  }

  // Prints, in order, every outcome whose turn has come.
  void print_ready() {
    if (!first_hello_) return;  // a run without the seal says so first
    while (!entries_.empty()) {
      Entry& e = entries_.front();
      for (auto it = e.outcomes.find(e.printed + 1); it != e.outcomes.end() && it->first == e.printed + 1;
           it = e.outcomes.find(e.printed + 1)) {
        print(it->second);
        e.outcomes.erase(it);
        ++e.printed;
      }
      if (!e.count || e.printed < *e.count) return;
      entries_.pop_front();
    }
  }

  void print(Outcome& o) {
    if (!o.pdf.empty()) {
      try {
        quenbase::pdfw::save_file(*s_.pdf, o.pdf);
      } catch (const std::exception& e) {
        o.err += std::string(PROGRAM) + ": could not save: " + e.what() + "\n";
        o.unreadable = true;
      }
    }
    if (o.separated && printed_ > 0) std::fputc('\n', stdout);
    ++printed_;
    if (!o.out.empty()) std::fwrite(o.out.data(), 1, o.out.size(), stdout);
    if (!o.err.empty()) {
      std::fflush(stdout);
      std::fwrite(o.err.data(), 1, o.err.size(), stderr);
    }
    unreadable_ |= o.unreadable;
    rejected_ |= o.rejected;
    internal_ |= o.internal;
  }

  const BrokerSettings& s_;
  Walker walker_;
  ReadAhead reader_;
  std::vector<Item> giving_;
  bool walker_done_ = false, walked_ = false;
  std::deque<Entry> entries_;
  std::uint64_t next_seq_ = 0;
  std::size_t in_flight_ = 0;  // the bytes of the inputs sent and not answered
  std::size_t working_ = 0;    // how many inputs those are
  std::unique_ptr<SealedLink> link_;
  // What each lane has in work: its inputs sent and not answered.
  struct Load {
    std::size_t bytes = 0, inputs = 0;
  };
  std::vector<Load> loads_;
  std::optional<unsigned> feeding_;  // the lane given the last input, and how many in its burst
  std::size_t fed_ = 0;
  std::vector<pollfd> fds_;
  bool greeted_ = false, first_hello_ = false;
  bool lied_ = false;  // the part sent what it had no business sending
  std::size_t max_frame_ = 0;
  std::vector<protocol::Reply> replies_;
  std::unique_ptr<LaneThreads> lane_threads_;  // with several lanes
  std::vector<LaneThreads::Job> jobs_;
  LaneThreads::Status status_;
  Clock::time_point progress_;
  std::size_t printed_ = 0;
  bool unreadable_ = false, rejected_ = false, internal_ = false;
};

}  // namespace

std::chrono::milliseconds time_limit(std::chrono::milliseconds base, std::size_t bytes) {
  return base + std::chrono::milliseconds(bytes / 2048);  // and 0.5 s a MB
}

int run_broker(const BrokerSettings& settings) {
#ifdef __GLIBC__
  // The inputs' bytes, read on one thread and let go on another, are kept for the
  // next inputs rather than handed back and faulted in again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
  // The first sealed part is forked before the broker starts a thread; if that
  // fails, run() starts one the other way.
  std::unique_ptr<SealedLink> first;
  try {
    first = std::make_unique<SealedLink>(sealed_args(settings), SealedLink::Start::fork, lanes_of(settings));
  } catch (const std::system_error&) {
  }
  return Broker(settings, std::move(first)).run();
}

std::optional<quenbase::seal::Outcome> sealed_part_outcome(const std::vector<std::string>& probes, std::string& why) {
  BrokerSettings s;
  s.probes = probes;
  try {
    SealedLink link(sealed_args(s));
    std::vector<protocol::Reply> replies;
    for (;;) {
      const bool open = link.read_some(replies, std::size_t{1} << 20);
      if (!replies.empty()) {
        if (const auto* hello = std::get_if<protocol::Hello>(&replies.front())) {
          if (!hello->notes.empty()) std::fputs(hello->notes.c_str(), stderr);
          return hello->sealed;
        }
        why = "it said something else first";
        return std::nullopt;
      }
      if (!open) {
        link.kill();
        why = describe(link.reap());
        return std::nullopt;
      }
      pollfd p{link.reply_fd(), POLLIN, 0};
      ::poll(&p, 1, -1);
    }
  } catch (const std::system_error& e) {
    why = e.what();
    return std::nullopt;
  }
}

}  // namespace phishing_scan
