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
// Items are small and quick (a fraction of a millisecond each), so the caller's
// thread hands them over in batches: one lock and one wake-up per batch, not per
// item, keeps the workers fed. A worker wakes the caller only when that lets it
// print (or admit) more, not after every item.
//
// Memory is freed on the thread that allocated it: a printed outcome goes back to
// the workers to be filled again (its buffers keep their capacity), and a finished
// item is destroyed by the caller's thread, which made it. Freeing on another
// thread would make the threads' allocator arenas lock against each other.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace phishing_scan {

// An Outcome tells with capacity() how many bytes its buffers hold. Process must
// let go of the memory an item was weighed for, as it is counted off the budget
// when the item is done.
template <class Item, class Outcome, class Scratch>
class Pipeline {
 public:
  // Fills `outcome`, an earlier one already printed (or a new one): it must set
  // every field afresh, and may keep the buffers' capacity by clearing them.
  using Process = std::function<void(Item&, Scratch&, Outcome& outcome)>;
  using Print = std::function<void(Outcome&)>;
  using Weigh = std::function<std::size_t(const Item&)>;

  static constexpr std::size_t BYTE_BUDGET = std::size_t{128} << 20;

  Pipeline(unsigned jobs, Process process, Print print, Weigh weigh)
      : process_(std::move(process)),
        print_(std::move(print)),
        weigh_(std::move(weigh)),
        window_(std::max<std::size_t>(1024, jobs * 256u)),
        batch_(std::max<std::size_t>(1, std::min<std::size_t>(64, window_ / (2 * jobs)))),
        slots_(window_) {
    if (jobs > 1)
      for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { work(); });
  }

  ~Pipeline() { stop(); }

  // Queues `item` (its number is the count of items submitted before it); waits
  // while the window or the budget is full, printing what is ready meanwhile.
  void submit(Item item) {
    if (workers_.empty()) {
      process_(item, scratch_, outcome_);
      print_(outcome_);
      return;
    }
    const std::size_t weight = weigh_(item);
    staged_.emplace_back(weight, std::move(item));
    staged_weight_ += weight;
    if (staged_.size() >= batch_ || staged_weight_ >= BYTE_BUDGET / 8) hand_over();
  }

  // Waits for every submitted item and prints the rest.
  void finish() {
    if (!workers_.empty()) {
      hand_over();
      drain(true);
    }
    stop();
  }

 private:
  struct Queued {
    std::size_t seq, weight;
    Item item;
  };
  struct Done {
    Item item;  // destroyed by the caller's thread, after printing
    Outcome outcome;
  };

  // A printed outcome whose buffers hold more than this is dropped rather than
  // kept as a spare, so that one huge result does not pin its memory; at most a
  // window of spares is kept.
  static constexpr std::size_t SPARE_BYTES = std::size_t{1} << 20;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // Queues the staged items once the window and the budget have room for them.
  void hand_over() {
    if (staged_.empty()) return;
    drain(false, staged_.size(), staged_weight_);
    std::lock_guard lock(mutex_);
    for (auto& [weight, item] : staged_) queue_.push_back(Queued{submitted_++, weight, std::move(item)});
    weight_in_flight_ += staged_weight_;
    if (staged_.size() == 1) work_ready_.notify_one();
    else work_ready_.notify_all();
    staged_.clear();
    staged_weight_ = 0;
  }

  // Prints finished outcomes in order until `room` more items of `weight` fit
  // (or, with `all`, until every submitted item is printed).
  void drain(bool all, std::size_t room = 1, std::size_t weight = 0) {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Everything ready is taken at once and printed outside the lock.
      while (printed_ < submitted_ && slots_[printed_ % window_]) {
        ready_.push_back(std::move(*slots_[printed_ % window_]));
        slots_[printed_ % window_].reset();
        ++printed_;
      }
      if (!ready_.empty()) {
        lock.unlock();
        for (Done& d : ready_) {
          print_(d.outcome);
          d.item = Item{};
        }
        lock.lock();
        for (Done& d : ready_)
          if (d.outcome.capacity() <= SPARE_BYTES && spare_.size() < window_)
            spare_.push_back(std::move(d.outcome));
        ready_.clear();
        continue;  // more may have become ready meanwhile
      }
      const bool fits = submitted_ - printed_ + room <= window_ &&
                        (weight_in_flight_ == 0 || weight_in_flight_ + weight <= BYTE_BUDGET);
      if (all ? printed_ == submitted_ : fits) return;
      caller_waiting_ = true;
      done_.wait(lock);
      caller_waiting_ = false;
    }
  }

  void work() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Queued q = std::move(queue_.front());
      queue_.pop_front();
      Done d{std::move(q.item), Outcome{}};
      if (!spare_.empty()) {
        d.outcome = std::move(spare_.back());
        spare_.pop_back();
      }
      lock.unlock();
      process_(d.item, scratch, d.outcome);
      lock.lock();
      slots_[q.seq % window_] = std::move(d);
      weight_in_flight_ -= q.weight;
      // The caller can print only from the oldest item on; a weight coming off
      // may also let it admit more.
      if (caller_waiting_ && (q.seq == printed_ || q.weight > 0)) done_.notify_one();
    }
  }

  Process process_;
  Print print_;
  Weigh weigh_;
  const std::size_t window_, batch_;
  std::vector<std::pair<std::size_t, Item>> staged_;
  std::size_t staged_weight_ = 0;
  std::vector<std::optional<Done>> slots_;
  std::vector<Outcome> spare_;
  std::vector<Done> ready_;  // the caller's, while printing
  std::deque<Queued> queue_;
  std::vector<std::thread> workers_;
  Scratch scratch_;   // the caller's, with one job
  Outcome outcome_;   // likewise
  std::mutex mutex_;
  std::condition_variable work_ready_, done_;
  std::size_t submitted_ = 0, printed_ = 0, weight_in_flight_ = 0;
  bool stopping_ = false, caller_waiting_ = false;
};

}  // namespace phishing_scan
