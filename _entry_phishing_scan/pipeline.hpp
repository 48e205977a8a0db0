// Work done on several threads and finished in order: items are handed in one after
// another, processed by a fixed set of workers, and each outcome is passed to the
// printer in the order the items came in, as soon as all before it are printed.
// With one job everything runs on the caller's thread.
//
// Memory stays bounded whatever the number or size of the inputs: at most a window
// of items is in flight, and the items waiting or in work together weigh (in bytes
// the caller counts, such as a mailbox message held in memory) at most a budget;
// one item heavier than the budget still goes, alone.
//
// Items are small and quick (a fraction of a millisecond each), so handing one over
// must cost far less than that. Items and outcomes live in a ring of slots, one per
// place in the window: the caller fills a slot and publishes it by advancing a
// counter, a worker claims the next published slot by advancing another and marks
// its outcome done in the slot itself. No lock is shared, so no thread ever waits
// for another one's bookkeeping; a thread sleeps only when it has nothing to do, and
// then is woken for a batch, not for each item: waking a thread costs more than the
// short work it would then do.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace phishing_scan {

template <class Item, class Outcome, class Scratch>
class Pipeline {
 public:
  using Process = std::function<Outcome(Item&, Scratch&)>;
  using Print = std::function<void(Outcome&)>;
  using Weigh = std::function<std::size_t(const Item&)>;

  static constexpr std::size_t BYTE_BUDGET = std::size_t{128} << 20;

  Pipeline(unsigned jobs, Process process, Print print, Weigh weigh)
      : process_(std::move(process)),
        print_(std::move(print)),
        weigh_(std::move(weigh)),
        window_(std::max<std::size_t>(1024, jobs * 256u)),
        batch_(std::max<std::size_t>(1, std::min<std::size_t>(64, window_ / (2 * jobs)))),
        slots_(window_),
        parallel_(jobs > 1) {
    // Starting a thread takes a tenth of a millisecond or so. The first worker
    // starts the others one after another before it sets to work itself, so the
    // caller queues items meanwhile and each worker finds work the moment it
    // exists. Where the system gives fewer threads, fewer do the work.
    if (!parallel_) return;
    try {
      starter_ = std::thread([this, jobs] {
        try {
          for (unsigned i = 1; i < jobs; ++i) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
        work();
      });
    } catch (const std::system_error&) {
      parallel_ = false;  // not one thread to be had: all on the caller's thread
    }
  }

  ~Pipeline() { stop(); }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Queues `item`; waits while the window or the budget is full, printing what is
  // ready meanwhile.
  void submit(Item item) {
    if (!parallel_) {
      Outcome o = process_(item, scratch_);
      print_(o);
      return;
    }
    const std::size_t weight = weigh_(item);
    make_room(weight);
    Slot& slot = slots_[submitted_ % window_];
    slot.item = std::move(item);
    slot.weight = weight;
    weight_in_flight_.fetch_add(weight, std::memory_order_relaxed);
    published_.store(++submitted_);
    // Sleeping workers are woken once a batch is waiting (or a heavy share of the
    // budget), not for every item; finish() and every wait wake them regardless.
    if (submitted_ - claimed_.load(std::memory_order_relaxed) >= batch_ ||
        weight_in_flight_.load(std::memory_order_relaxed) >= BYTE_BUDGET / 8)
      wake_workers();
  }

  // Waits for every submitted item and prints the rest. The workers are stopped
  // and joined when the pipeline is destroyed.
  void finish() {
    while (printed_ < submitted_) {
      print_ready();
      if (printed_ < submitted_) wait_ahead(std::min(batch_, submitted_ - printed_) - 1);
    }
  }

 private:
  static constexpr std::size_t NOBODY = std::numeric_limits<std::size_t>::max();

  // Each slot starts a cache line of its own: neighbouring slots are written by
  // different workers at the same time.
  struct alignas(64) Slot {
    Item item;
    std::size_t weight = 0;
    std::optional<Outcome> outcome;
    std::atomic<bool> done{false};
  };

  void stop() {
    stopping_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    if (starter_.joinable()) starter_.join();  // after which the other workers are all there
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // Wakes every sleeping worker, unless none has gone to sleep since the last time.
  void wake_workers() {
    const std::size_t sleeps = sleeps_.load();
    if (sleeps == sleeps_woken_) return;
    sleeps_woken_ = sleeps;
    wake_.fetch_add(1);
    wake_.notify_all();
  }

  // Prints, in order, every outcome that is done.
  void print_ready() {
    while (printed_ < submitted_) {
      Slot& slot = slots_[printed_ % window_];
      if (!slot.done.load(std::memory_order_acquire)) return;
      Outcome o = std::move(*slot.outcome);
      slot.outcome.reset();
      slot.done.store(false, std::memory_order_relaxed);
      ++printed_;
      print_(o);
    }
  }

  // Prints until one more item of `weight` fits in the window and the budget.
  void make_room(std::size_t weight) {
    for (;;) {
      print_ready();
      if (submitted_ - printed_ >= window_) {
        wait_ahead(std::min(batch_, submitted_ - printed_) - 1);
      } else {
        const std::size_t in_flight = weight_in_flight_.load(std::memory_order_acquire);
        if (in_flight == 0 || in_flight + weight <= BYTE_BUDGET) return;
        // Heavy items come off one by one: wait for the next, not for a batch.
        wait_ahead(0);
      }
    }
  }

  // Sleeps until the item `ahead` places after the next one to print is done (or,
  // when that one is done already, the last one before it that is not). Items are
  // claimed in order, so by then most of those before it are done too, and one
  // wake-up prints a batch.
  void wait_ahead(std::size_t ahead) {
    std::size_t seq = printed_ + ahead;
    while (seq > printed_ && slots_[seq % window_].done.load(std::memory_order_relaxed)) --seq;
    Slot& slot = slots_[seq % window_];
    wake_workers();  // whatever is queued must get done
    awaited_.store(seq);
    slot.done.wait(false);
    awaited_.store(NOBODY, std::memory_order_relaxed);
  }

  void work() {
    Scratch scratch;
    for (;;) {
      // The wake-up count is read before looking for work, so that a wake-up
      // given after the look is not missed.
      const unsigned wake = wake_.load();
      std::size_t seq = claimed_.load(std::memory_order_relaxed);
      if (seq < published_.load(std::memory_order_acquire)) {
        if (claimed_.compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel,
                                           std::memory_order_relaxed))
          run(seq, scratch);
        continue;
      }
      if (stopping_.load()) return;
      // Counted as asleep before the second look: a caller that publishes after
      // this look sees the count and wakes us.
      sleeps_.fetch_add(1);
      if (claimed_.load() >= published_.load() && !stopping_.load()) wake_.wait(wake);
    }
  }

  void run(std::size_t seq, Scratch& scratch) {
    Slot& slot = slots_[seq % window_];
    const std::size_t weight = slot.weight;
    {
      Item item = std::move(slot.item);
      slot.item = Item{};
      slot.outcome.emplace(process_(item, scratch));
    }  // the item's memory goes before its weight comes off the budget
    weight_in_flight_.fetch_sub(weight, std::memory_order_release);
    slot.done.store(true);
    // Once done is set the caller may print and reuse the slot at any moment; only
    // the address of its flag is used from here on.
    if (awaited_.load() == seq) slot.done.notify_one();
  }

  Process process_;
  Print print_;
  Weigh weigh_;
  const std::size_t window_, batch_;
  std::vector<Slot> slots_;
  bool parallel_;
  std::thread starter_;               // the first worker
  std::vector<std::thread> workers_;  // the others: the first one's until it is joined
  Scratch scratch_;  // the caller's, with one job

  // The caller's own counts: items submitted and printed, and the workers' count of
  // sleeps when it last woke them.
  std::size_t submitted_ = 0, printed_ = 0, sleeps_woken_ = 0;
  // Shared, each on a line of its own: what the caller published, what the workers
  // claimed, the slot the caller sleeps on, the weight not yet processed, how often
  // a worker went to sleep, and how often the caller woke them.
  alignas(64) std::atomic<std::size_t> published_{0};
  alignas(64) std::atomic<std::size_t> claimed_{0};
  alignas(64) std::atomic<std::size_t> awaited_{NOBODY};
  alignas(64) std::atomic<std::size_t> weight_in_flight_{0};
  alignas(64) std::atomic<std::size_t> sleeps_{0};
  alignas(64) std::atomic<unsigned> wake_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace phishing_scan
