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
// item, keeps the workers fed. Likewise the caller, when it waits, is woken once a
// batch of outcomes is ready rather than for each one: waking a thread costs more
// than the short work it would then do.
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
        slots_(window_) {
    if (jobs > 1)
      for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { work(); });
  }

  ~Pipeline() { stop(); }

  // Queues `item` (its number is the count of items submitted before it); waits
  // while the window or the budget is full, printing what is ready meanwhile.
  void submit(Item item) {
    if (workers_.empty()) {
      Outcome o = process_(item, scratch_);
      print_(o);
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
      while (printed_ < submitted_ && slots_[printed_ % window_]) {
        Outcome o = std::move(*slots_[printed_ % window_]);
        slots_[printed_ % window_].reset();
        ++printed_;
        lock.unlock();
        print_(o);
        lock.lock();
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
      lock.unlock();
      Outcome o = process_(q.item, scratch);
      q.item = Item{};  // its memory goes now, not when the next item replaces it
      lock.lock();
      slots_[q.seq % window_] = std::move(o);
      weight_in_flight_ -= q.weight;
      ++completed_;
      // A weight coming off may let the caller admit a heavy item.
      if (caller_waiting_ && (completed_ - printed_ >= batch_ || completed_ == submitted_ || q.weight > 0))
        done_.notify_one();
    }
  }

  Process process_;
  Print print_;
  Weigh weigh_;
  const std::size_t window_, batch_;
  std::vector<std::pair<std::size_t, Item>> staged_;
  std::size_t staged_weight_ = 0;
  std::vector<std::optional<Outcome>> slots_;
  std::deque<Queued> queue_;
  std::vector<std::thread> workers_;
  Scratch scratch_;  // the caller's, with one job
  std::mutex mutex_;
  std::condition_variable work_ready_, done_;
  std::size_t submitted_ = 0, printed_ = 0, completed_ = 0, weight_in_flight_ = 0;
  bool stopping_ = false, caller_waiting_ = false;
};

}  // namespace phishing_scan
