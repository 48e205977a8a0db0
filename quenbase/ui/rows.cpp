#include "rows_p.hpp"

#include "detail_p.hpp"

#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace quenbase::ui::detail {

RowsOnDemand::RowsOnDemand(QWidget* holder, QScrollBar* bar, std::size_t count, RowMaker make)
    : holder_(holder), bar_(bar), make_(std::move(make)), heights_(count, 0), exact_(count, false) {}

RowsOnDemand::~RowsOnDemand() {
  for (auto& [index, slot] : slots_) delete slot;
}

QWidget* RowsOnDemand::made(std::size_t i) {
  if (auto found = slots_.find(i); found != slots_.end()) {
    if (found->second) return found->second;
    slots_.erase(found);  // destroyed from outside: made again
  }
  // The slot stands where the packed row's own slot would: the list's background
  // around the row, the caller's placement of the row inside it.
  auto* slot = make<Box>(holder_, background_of(holder_), QColor());
  if (make_) make_(slot, i);
  slots_.emplace(i, slot);
  return slot;
}

void RowsOnDemand::measure(std::size_t i) {
  if (exact_[i]) return;
  QWidget* slot = made(i);
  const int h = slot->hasHeightForWidth() ? slot->heightForWidth(width_) : slot->sizeHint().height();
  heights_[i] = std::max(0, h);
  exact_[i] = true;
  measured_sum_ += heights_[i];
  ++measured_count_;
  tops_stale_ = true;
}

int RowsOnDemand::estimate() const {
  return measured_count_ ? static_cast<int>(measured_sum_ / static_cast<long long>(measured_count_)) : 0;
}

void RowsOnDemand::update_tops() {
  if (!tops_stale_) return;
  tops_.resize(heights_.size() + 1);
  tops_[0] = 0;
  for (std::size_t i = 0; i < heights_.size(); ++i) tops_[i + 1] = tops_[i] + heights_[i];
  tops_stale_ = false;
}

void RowsOnDemand::resize(int width, int view) {
  const bool new_width = width != width_;
  width_ = width;
  view_ = std::max(0, view);
  if (new_width || tops_.empty()) {
    // Measured at another width: every height is a guess again, the first rows
    // measured at once and the mean of those taken for the rest.
    std::fill(exact_.begin(), exact_.end(), false);
    measured_sum_ = 0;
    measured_count_ = 0;
    for (std::size_t i = 0; i < std::min(count(), MEASURED_FIRST); ++i) measure(i);
    const int guess = estimate();
    for (std::size_t i = MEASURED_FIRST; i < count(); ++i) heights_[i] = guess;
    tops_stale_ = true;
  }
  update_tops();
  // The row at the top of the view stays where it was on screen.
  const int y = count() ? tops_[first_] - offset_ : 0;
  place(first_, std::min(0, y));
}

void RowsOnDemand::scroll_by(int pixels) {
  update_tops();
  if (!count()) return place(0, 0);
  place(first_, tops_[first_] - offset_ - pixels);
}

void RowsOnDemand::scroll_to(int y) {
  update_tops();
  if (!count()) return place(0, 0);
  const int end = std::max(0, total() - view_);
  if (y >= end) return scroll_end();
  y = std::max(0, y);
  // The row that holds `y`: the last one whose top is at or above it.
  const auto after = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
  const auto row = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - tops_.begin() - 1));
  place(row, tops_[row] - y);
}

void RowsOnDemand::scroll_end() {
  if (!count()) return place(0, 0);
  const std::size_t last = count() - 1;
  measure(last);
  place(last, view_ - heights_[last]);
}

void RowsOnDemand::place(std::size_t first, int y) {
  const std::size_t n = count();
  if (n == 0) {
    offset_ = 0;
    first_ = 0;
    tops_stale_ = true;
    update_tops();
    show_on_bar();
    return;
  }
  first = std::min(first, n - 1);
  measure(first);
  // Rows wholly above the view are passed over; rows above the first one are
  // brought in while its top lies inside the view.
  while (y + heights_[first] <= 0 && first + 1 < n) {
    y += heights_[first];
    measure(++first);
  }
  auto fill_above = [&] {
    while (y > 0 && first > 0) {
      measure(--first);
      y -= heights_[first];
    }
    y = std::min(y, 0);
  };
  fill_above();
  std::size_t last = first;
  int bottom = y + heights_[first];
  while (bottom < view_ && last + 1 < n) {
    measure(++last);
    bottom += heights_[last];
  }
  if (bottom < view_) {
    // Room under the last row: the list ends at the bottom of the view.
    y += view_ - bottom;
    fill_above();
  }
  update_tops();
  offset_ = tops_[first] - y;
  first_ = first;
  while (last + 1 < n && tops_[last + 1] < offset_ + view_) measure(++last);
  update_tops();

  // Rows coming into view are shown while the holder is hidden, and shown together
  // with it: each widget shown on its own in a visible window costs a round of
  // layout requests and repaints of its own.
  const bool holder_shown = holder_->isVisible();
  bool newly_shown = false;
  for (std::size_t i = first; i <= last; ++i) {
    QWidget* slot = made(i);
    slot->setGeometry(0, tops_[i] - offset_, width_, heights_[i]);
    if (slot->isVisibleTo(holder_)) continue;
    if (holder_shown && !newly_shown) holder_->hide();
    newly_shown = true;
    slot->show();
  }
  if (newly_shown) {
    // Children in the order of the list, which is the order screen readers read them in.
    for (auto& [index, slot] : slots_)
      if (slot) slot->raise();
    if (holder_shown) holder_->show();
  }
  forget_distant(first, last);
  show_on_bar();
}

void RowsOnDemand::forget_distant(std::size_t first, std::size_t last) {
  // A page of rows is kept on either side, for the next steps of the wheel or keys.
  const std::size_t keep = last - first + 1;
  const std::size_t from = first > keep ? first - keep : 0;
  const std::size_t to = last + keep;
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->first >= first && it->first <= last) {
      ++it;
      continue;
    }
    if (it->second) it->second->hide();
    if (it->first < from || it->first > to) {
      // Later: the event being handled may have been sent to a widget of this row.
      if (it->second) it->second->deleteLater();
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

void RowsOnDemand::show_on_bar() {
  const QSignalBlocker quiet(bar_);
  bar_->setRange(0, std::max(0, total() - view_));
  bar_->setPageStep(std::max(1, view_));
  bar_->setSingleStep(std::max(1, view_ / 10));
  bar_->setValue(offset_);
}

}  // namespace quenbase::ui::detail
