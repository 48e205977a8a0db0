// The packing layout: every container of the kit places its children with it.
//
// Each child gets a slot (its "frame") against one side of the cavity, the space
// still free; the frame takes the child's asked-for size along that side plus its
// outer padding, and the whole cavity across. Inside its frame the child is
// stretched where it fills and otherwise anchored (centred by default). A child
// that asks for a height at a given width (wrapped text) is asked at the width it
// will really get.
#include "detail_p.hpp"

#include <QWidget>

#include <algorithm>
#include <iterator>

namespace quenbase::ui::detail {

namespace {

using Options = PackLayout::Options;

bool fills_x(Fill f) { return f == Fill::x || f == Fill::both; }
bool fills_y(Fill f) { return f == Fill::y || f == Fill::both; }
bool stacks(Side s) { return s == Side::top || s == Side::bottom; }
int pad_x(const Options& o) { return o.pad_left + o.pad_right; }
int pad_y(const Options& o) { return o.pad_top + o.pad_bottom; }

void merge(Options& o, const Pack& p) {
  if (p.side) o.side = *p.side;
  if (p.fill) o.fill = *p.fill;
  if (p.expand) o.expand = *p.expand;
  if (p.padx.given) o.pad_left = p.padx.before, o.pad_right = p.padx.after;
  if (p.pady.given) o.pad_top = p.pady.before, o.pad_bottom = p.pady.after;
  if (p.ipadx) o.ipadx = *p.ipadx;
  if (p.ipady) o.ipady = *p.ipady;
  if (p.anchor) o.anchor = *p.anchor;
}

QSize asked(const QLayoutItem* item) {
  const QSize s = item->sizeHint();
  return {std::max(0, s.width()), std::max(0, s.height())};
}

// The height that `item` asks for when it is `width` pixels wide (inner padding excluded).
int height_at(const QLayoutItem* item, int width) {
  if (item->hasHeightForWidth()) {
    const int h = item->heightForWidth(std::max(0, width));
    if (h >= 0) return h;
  }
  return asked(item).height();
}

// The width of a child (inner padding included) in a frame `frame_width` wide. A
// child that fills is not asked what it wants: for wrapped text the answer is a
// layout of the text at its wrap length, which a filling child never gets.
int child_width(const Options& o, const QLayoutItem* item, int frame_width) {
  const int room = frame_width - pad_x(o);
  if (fills_x(o.fill)) return std::max(0, room);
  return std::max(0, std::min(asked(item).width() + 2 * o.ipadx, room));
}

}  // namespace

PackLayout::PackLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

PackLayout::~PackLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

qsizetype PackLayout::index_of(const QWidget* widget) const {
  if (!widget || !placed_.contains(widget)) return -1;
  // Searched from the end: a widget placed again is most often the one placed last.
  for (qsizetype i = entries_.size() - 1; i >= 0; --i)
    if (entries_[i].item->widget() == widget) return i;
  return -1;
}

void PackLayout::place(QWidget* widget, const Pack& options) {
  if (const qsizetype i = index_of(widget); i >= 0) {
    merge(entries_[i].opt, options);
    invalidate();
    return;
  }
  addChildWidget(widget);
  Entry e{new QWidgetItem(widget), Options{}};
  merge(e.opt, options);
  entries_.append(e);
  placed_.insert(widget);
  invalidate();
}

const PackLayout::Options* PackLayout::options_of(const QWidget* widget) const {
  const qsizetype i = index_of(widget);
  return i >= 0 ? &entries_[i].opt : nullptr;
}

void PackLayout::keep_size(QSize size) {
  propagate_ = false;
  kept_ = size;
  invalidate();
}

void PackLayout::addItem(QLayoutItem* item) {
  entries_.append(Entry{item, Options{}});
  if (QWidget* w = item->widget()) placed_.insert(w);
}

int PackLayout::count() const { return static_cast<int>(entries_.size()); }

QLayoutItem* PackLayout::itemAt(int index) const {
  return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* PackLayout::takeAt(int index) {
  if (index < 0 || index >= entries_.size()) return nullptr;
  QLayoutItem* item = entries_.takeAt(index).item;
  if (QWidget* w = item->widget()) placed_.remove(w);
  invalidate();
  return item;
}

void PackLayout::invalidate() {
  hint_cache_ = QSize();
  has_hfw_ = -1;
  for (HeightAt& h : hfw_cache_) h = HeightAt{};
  QLayout::invalidate();
}

QSize PackLayout::sizeHint() const {
  if (!hint_cache_.isValid()) hint_cache_ = compute_size_hint();
  return hint_cache_;
}

int PackLayout::heightForWidth(int width) const {
  for (const HeightAt& h : hfw_cache_)
    if (h.width == width) return h.height;
  HeightAt& slot = hfw_cache_[hfw_next_];
  hfw_next_ = (hfw_next_ + 1) % static_cast<int>(std::size(hfw_cache_));
  slot = HeightAt{width, compute_height_for_width(width)};
  return slot.height;
}

QSize PackLayout::compute_size_hint() const {
  if (!propagate_) return kept_;
  // Children stacked against the top or bottom add their heights; those against a
  // side add their widths; each also needs the room of everything placed before it.
  int width = 0, height = 0, max_width = 0, max_height = 0;
  for (const Entry& e : entries_) {
    if (e.item->isEmpty()) continue;
    const QSize r = asked(e.item);
    const int w = r.width() + pad_x(e.opt) + 2 * e.opt.ipadx;
    const int h = r.height() + pad_y(e.opt) + 2 * e.opt.ipady;
    if (stacks(e.opt.side)) {
      max_width = std::max(max_width, w + width);
      height += h;
    } else {
      max_height = std::max(max_height, h + height);
      width += w;
    }
  }
  const QMargins m = contentsMargins();
  return {std::max(max_width, width) + m.left() + m.right(),
          std::max(max_height, height) + m.top() + m.bottom()};
}

QSize PackLayout::minimumSize() const {
  const QMargins m = contentsMargins();
  return {m.left() + m.right(), m.top() + m.bottom()};
}

Qt::Orientations PackLayout::expandingDirections() const { return {}; }

bool PackLayout::hasHeightForWidth() const {
  if (has_hfw_ < 0)
    has_hfw_ = propagate_ && std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
                 return !e.item->isEmpty() && e.item->hasHeightForWidth();
               });
  return has_hfw_ == 1;
}

int PackLayout::compute_height_for_width(int width) const {
  if (!propagate_) return kept_.height();
  const QMargins m = contentsMargins();
  int cavity = std::max(0, width - m.left() - m.right());
  int stacked = 0, max_height = 0;
  for (const Entry& e : entries_) {
    if (e.item->isEmpty()) continue;
    const Options& o = e.opt;
    if (stacks(o.side)) {
      const int w = child_width(o, e.item, cavity);
      stacked += height_at(e.item, w - 2 * o.ipadx) + 2 * o.ipady + pad_y(o);
    } else {
      const int frame = std::min(asked(e.item).width() + pad_x(o) + 2 * o.ipadx, cavity);
      const int h = height_at(e.item, frame - pad_x(o) - 2 * o.ipadx) + 2 * o.ipady + pad_y(o);
      max_height = std::max(max_height, stacked + h);
      cavity = std::max(0, cavity - frame);
    }
  }
  return std::max(max_height, stacked) + m.top() + m.bottom();
}

// Whether `widget` lies under a container that is hidden (or is hidden itself), so
// that it cannot show before that container is shown; the window itself is not
// counted, as a window is laid out before it is first shown.
namespace {
bool under_hidden(const QWidget* widget) {
  for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
    if (w->isHidden()) return true;
  return false;
}
}  // namespace

void PackLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // A container placed inside a hidden one (a row made in a list that is shown only
  // when all its rows are made) is laid out when it is placed, at the size it was
  // made with, long before it gets its real one: the sizes of wrapped texts at such
  // widths cost as much as the real layout. Its real size reaches it before it
  // shows; should that size be the one it has now, the container lays itself out
  // when it is shown (Box::event).
  stale_ = dynamic_cast<const Box*>(parentWidget()) && under_hidden(parentWidget());
  if (stale_) return;
  const QRect c = contentsRect();
  int cx = c.x(), cy = c.y(), cw = c.width(), ch = c.height();

  const int n = static_cast<int>(entries_.size());
  if (cw <= 0 || ch <= 0) {
    // No room at all: every child is squeezed to nothing, whatever it asks for, and
    // asking would lay out its wrapped text at a width of nothing.
    for (const Entry& e : entries_) {
      if (e.item->isEmpty()) continue;
      if (QWidget* w = e.item->widget())
        w->setGeometry(QRect(cx, cy, 0, 0));
      else
        e.item->setGeometry(QRect(cx, cy, 0, 0));
    }
    return;
  }
  // The height a stacked child asks for in a cavity `cavity_width` wide, padding included.
  auto stacked_height = [&](const Entry& e, int cavity_width) {
    const int w = child_width(e.opt, e.item, cavity_width);
    return height_at(e.item, w - 2 * e.opt.ipadx) + 2 * e.opt.ipady + pad_y(e.opt);
  };
  // The extra width of an expanding child at `from`: the leftover width shared among
  // the expanding side children from here on, but never so much that a later stacked
  // child loses the width it asks for.
  auto x_expansion = [&](int from, int cavity_width) {
    int expanding = 0, least = cavity_width;
    for (int j = from; j < n; ++j) {
      const Entry& e = entries_[j];
      if (e.item->isEmpty()) continue;
      if (stacks(e.opt.side) && !expanding) continue;
      const int w = asked(e.item).width() + pad_x(e.opt) + 2 * e.opt.ipadx;
      if (stacks(e.opt.side)) {
        least = std::min(least, (cavity_width - w) / expanding);
      } else {
        cavity_width -= w;
        if (e.opt.expand) ++expanding;
      }
    }
    if (expanding) least = std::min(least, cavity_width / expanding);
    return std::max(0, least);
  };
  auto y_expansion = [&](int from, int cavity_height, int cavity_width) {
    int expanding = 0, least = cavity_height;
    for (int j = from; j < n; ++j) {
      const Entry& e = entries_[j];
      if (e.item->isEmpty()) continue;
      if (stacks(e.opt.side)) {
        cavity_height -= stacked_height(e, cavity_width);
        if (e.opt.expand) ++expanding;
      } else if (expanding) {
        const int h = asked(e.item).height() + pad_y(e.opt) + 2 * e.opt.ipady;
        least = std::min(least, (cavity_height - h) / expanding);
      }
    }
    if (expanding) least = std::min(least, cavity_height / expanding);
    return std::max(0, least);
  };

  for (int i = 0; i < n; ++i) {
    const Entry& e = entries_[i];
    if (e.item->isEmpty()) continue;
    const Options& o = e.opt;

    int fx, fy, fw, fh;  // the child's frame
    if (stacks(o.side)) {
      fw = cw;
      fh = stacked_height(e, cw);
      if (o.expand) fh += y_expansion(i, ch, cw);
      ch -= fh;
      if (ch < 0) fh += ch, ch = 0;
      fx = cx;
      if (o.side == Side::top) {
        fy = cy;
        cy += fh;
      } else {
        fy = cy + ch;
      }
    } else {
      fh = ch;
      fw = asked(e.item).width() + pad_x(o) + 2 * o.ipadx;
      if (o.expand) fw += x_expansion(i, cw);
      cw -= fw;
      if (cw < 0) fw += cw, cw = 0;
      fy = cy;
      if (o.side == Side::left) {
        fx = cx;
        cx += fw;
      } else {
        fx = cx + cw;
      }
    }

    const int width = child_width(o, e.item, fw);
    int height = height_at(e.item, width - 2 * o.ipadx) + 2 * o.ipady;
    if (fills_y(o.fill) || height > fh - pad_y(o)) height = fh - pad_y(o);
    height = std::max(0, height);

    const int free_x = fw - pad_x(o) - width, free_y = fh - pad_y(o) - height;
    int x = fx + o.pad_left, y = fy + o.pad_top;
    switch (o.anchor) {
      case Anchor::center: x += free_x / 2, y += free_y / 2; break;
      case Anchor::n: x += free_x / 2; break;
      case Anchor::ne: x += free_x; break;
      case Anchor::e: x += free_x, y += free_y / 2; break;
      case Anchor::se: x += free_x, y += free_y; break;
      case Anchor::s: x += free_x / 2, y += free_y; break;
      case Anchor::sw: y += free_y; break;
      case Anchor::w: y += free_y / 2; break;
      case Anchor::nw: break;
    }
    // A child squeezed to nothing is not shown, as with an unmapped window.
    const QRect g = width > 0 && height > 0 ? QRect(x, y, width, height) : QRect(x, y, 0, 0);
    if (QWidget* w = e.item->widget())
      w->setGeometry(g);
    else
      e.item->setGeometry(g);
  }
}

PackLayout* packer(QWidget* container) {
  if (!container) return nullptr;
  if (QLayout* existing = container->layout()) return dynamic_cast<PackLayout*>(existing);
  auto* layout = new PackLayout(nullptr);
  // A new layout counts as laid out, so its first change posts a layout request to
  // the container. A container made a moment ago has an event posted already (Qt
  // posts every new widget a request to polish it), and before Qt posts a second
  // event to one receiver it looks through every event posted on the thread: with
  // thousands of rows made in one go, that search was the greater part of the
  // work. A container that is not shown yet is laid out when it is shown, so its
  // layout starts out as not laid out, which posts nothing; a visible one keeps
  // Qt's usual course.
  if (!container->isVisible()) layout->invalidate();
  container->setLayout(layout);
  return layout;
}

}  // namespace quenbase::ui::detail

namespace quenbase::ui {

void _pack(QWidget* widget, const Pack& options) {
  if (!widget) return;
  QWidget* parent = widget->parentWidget();
  if (!parent) return;
  if (detail::PackLayout* p = detail::packer(parent))
    p->place(widget, options);
  else
    parent->layout()->addWidget(widget);  // a container laid out by plain Qt: no options
  widget->show();
}

void keep_size(QWidget* container, int width, int height) {
  if (detail::PackLayout* p = detail::packer(container)) p->keep_size(QSize(width, height));
  container->updateGeometry();
}

void clear(QWidget* container) {
  if (!container) return;
  const auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) delete child;
}

}  // namespace quenbase::ui
