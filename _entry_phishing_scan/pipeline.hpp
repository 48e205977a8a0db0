// Work done on several threads and finished in order: items are handed in one after
// another, processed by a fixed set of workers, and each outcome is passed to the
// printer in the order the items came in, as soon as all before it are printed.
// At most a bounded window of items is in flight, so memory does not grow with
// the number of inputs. With one job everything runs on the caller's thread.
//
// Items are small and quick (a fraction of a millisecond each), so the caller's
// thread hands them over in batches: one lock and one wake-up per batch, not per
// item, keeps the workers fed.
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

  Pipeline(unsigned jobs, Process process, Print print)
      : process_(std::move(process)),
        print_(std::move(print)),
        window_(std::max<std::size_t>(1024, jobs * 256u)),
        batch_(std::max<std::size_t>(1, std::min<std::size_t>(64, window_ / (2 * jobs)))),
        slots_(window_) {
    if (jobs > 1)
      for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { work(); });
  }

  ~Pipeline() { stop(); }

  // Queues `item` (its number is the count of items submitted before it); waits
  // while the window is full, printing what is ready meanwhile.
  void submit(Item item) {
    if (workers_.empty()) {
      Outcome o = process_(item, scratch_);
      print_(o);
      return;
    }
    staged_.push_back(std::move(item));
    if (staged_.size() >= batch_) hand_over();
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
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // Queues the staged items once the window has room for them all.
  void hand_over() {
    if (staged_.empty()) return;
    drain(false, staged_.size());
    std::lock_guard lock(mutex_);
    for (Item& item : staged_) queue_.emplace_back(submitted_++, std::move(item));
    if (staged_.size() == 1) work_ready_.notify_one();
    else work_ready_.notify_all();
    staged_.clear();
  }

  // Prints finished outcomes in order until there is room in the window (or, with
  // `all`, until every submitted item is printed).
  void drain(bool all, std::size_t room = 1) {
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
      if (all ? printed_ == submitted_ : submitted_ - printed_ + room <= window_) return;
      done_.wait(lock);
    }
  }

  void work() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [seq, item] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Outcome o = process_(item, scratch);
      lock.lock();
      slots_[seq % window_] = std::move(o);
      if (seq == printed_) done_.notify_one();
    }
  }

  Process process_;
  Print print_;
  const std::size_t window_, batch_;
  std::vector<Item> staged_;
  std::vector<std::optional<Outcome>> slots_;
  std::deque<std::pair<std::size_t, Item>> queue_;
  std::vector<std::thread> workers_;
  Scratch scratch_;  // the caller's, with one job
  std::mutex mutex_;
  std::condition_variable work_ready_, done_;
  std::size_t submitted_ = 0, printed_ = 0;
  bool stopping_ = false;
};

}  // namespace phishing_scan
