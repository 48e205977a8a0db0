// Rows made on demand for a Scroller: of a list of any length, only the rows that
// come into view exist as widgets, each in a slot of its own laid out exactly as the
// packed rows of `inner` would be. Heights not yet measured are estimated; a row
// measured as it comes into view corrects its estimate without moving the rows that
// are already on screen.
#pragma once

#include "quenbase/ui.hpp"

#include <QPointer>

#include <cstddef>
#include <map>
#include <vector>

class QScrollBar;
class QWidget;

namespace quenbase::ui::detail {

class RowsOnDemand {
 public:
  // Rows are made in `holder` (the Scroller's `inner`), and the list's position is
  // shown on `bar`.
  RowsOnDemand(QWidget* holder, QScrollBar* bar, std::size_t count, RowMaker make);
  ~RowsOnDemand();
  RowsOnDemand(const RowsOnDemand&) = delete;
  RowsOnDemand& operator=(const RowsOnDemand&) = delete;

  std::size_t count() const { return heights_.size(); }
  // The view is `width` by `view` pixels; rows are measured again after a change of width.
  void resize(int width, int view);
  // The top of the view within the whole list, in pixels.
  int offset() const { return offset_; }
  // Moves the view by `pixels` (down when positive) relative to what is on screen now,
  // never past either end.
  void scroll_by(int pixels);
  // Puts the top of the view at `y` of the whole list (as the scroll bar gives it);
  // at the end of the range, the last row ends at the bottom of the view.
  void scroll_to(int y);
  // The last row at the bottom of the view, measured.
  void scroll_end();

 private:
  // Rows measured as soon as the list is given, so that a short list's scroll range
  // is exact from the start and longer lists have a fair first estimate.
  static constexpr std::size_t MEASURED_FIRST = 64;

  // Makes row `i` when it does not exist yet and takes its height at the current width.
  void measure(std::size_t i);
  QWidget* made(std::size_t i);
  // Shows row `first` with its top at `y` of the view (y <= 0 for a row cut at the
  // top) and the rows under it, keeping within the ends of the list.
  void place(std::size_t first, int y);
  void update_tops();
  int total() const { return tops_.empty() ? 0 : tops_.back(); }
  // The height assumed for rows not measured yet: the mean of those measured.
  int estimate() const;
  void show_on_bar();
  // Destroys the rows far from the view, so that memory follows what is seen.
  void forget_distant(std::size_t first, std::size_t last);

  QWidget* holder_;
  QScrollBar* bar_;
  RowMaker make_;
  std::vector<int> heights_;  // of each row's slot, measured or estimated
  std::vector<bool> exact_;   // whether heights_[i] was measured at width_
  std::vector<int> tops_;     // tops_[i]: the top of row i in the list; tops_.back(): the total
  bool tops_stale_ = true;
  long long measured_sum_ = 0;
  std::size_t measured_count_ = 0;
  std::map<std::size_t, QPointer<QWidget>> slots_;  // the rows that exist, by index
  int width_ = 0, view_ = 0;
  int offset_ = 0;
  std::size_t first_ = 0;  // the row at the top of the view
};

}  // namespace quenbase::ui::detail
