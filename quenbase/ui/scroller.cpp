// The scrolling area of the kit: a viewport that holds the rows, or makes them on
// demand, with its own flat scroll bar, wheel and keys, and a focus ring.
#include "accessible_p.hpp"
#include "detail_p.hpp"
#include "focus_p.hpp"
#include "rows_p.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace quenbase::ui {

using namespace detail;

namespace {

// The ring that shows the keyboard focus on a Scroller's view, the kit's focus ring
// inside its edge. It lies over the rows and lets the pointer through.
class FocusRing final : public QWidget {
 public:
  explicit FocusRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    draw_focus_ring(p, rect());
  }
};

// The scrolling viewport of a Scroller. It holds `inner` at the top of its content,
// as wide as itself and as tall as `inner` asks, shows the part at `offset_`, and
// while the pointer is over it takes every wheel event of the application. Given a
// list of rows made on demand, it holds `inner` still, as large as itself, and the
// rows move inside it instead.
class Viewport final : public QWidget {
 public:
  explicit Viewport(QWidget* parent) : QWidget(parent), ring_(new FocusRing(this)) {
    set_background(this, colour(theme::GROUND));
    // Reached with Tab (and by a click, without a ring) to scroll from the keyboard,
    // while it holds rows; an empty list is no stop (see take_focus_while_filled).
    setFocusPolicy(Qt::NoFocus);
    give_role(this, QAccessible::List);
  }

  void attach(QWidget* inner, QScrollBar* bar) {
    inner_ = inner;
    bar_ = bar;
    QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int v) { scroll_to(v); });
    relayout();
  }

  void set_rows(std::size_t count, RowMaker make) {
    rows_.reset();
    ui::clear(inner_);
    offset_ = 0;
    rows_ = std::make_unique<RowsOnDemand>(inner_, bar_, count, std::move(make));
    relayout();
  }

  void end_rows() {
    rows_.reset();
    offset_ = 0;
  }

  // The list is a Tab stop while it holds rows, and none while it is empty: an empty
  // frame to land on says nothing and has nothing to scroll. Focus that sits on the
  // list as it empties moves on to the next stop, where it stays visible.
  void take_focus_while_filled() {
    const bool filled = rows_ ? rows_->count() > 0
                              : !inner_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
    if (filled == (focusPolicy() != Qt::NoFocus)) return;
    setFocusPolicy(filled ? Qt::StrongFocus : Qt::NoFocus);
    if (!filled && hasFocus()) focusNextChild();
  }

  // Width of `inner` = own width, its height its own; the scroll region follows it.
  void relayout() {
    if (!inner_) return;
    take_focus_while_filled();
    const int w = width();
    if (rows_) {
      inner_->setGeometry(0, 0, w, height());
      rows_->resize(w, height());
      offset_ = rows_->offset();
      return;
    }
    int h = inner_->hasHeightForWidth() ? inner_->heightForWidth(w) : -1;
    if (h < 0) h = inner_->sizeHint().height();
    inner_->resize(w, std::max(0, h));
    const int view = height();
    bar_->setRange(0, std::max(0, inner_->height() - view));
    bar_->setPageStep(std::max(1, view));
    bar_->setSingleStep(step());
    scroll_to(offset_);
  }

  void scroll_to(int y) {
    if (!inner_) return;
    if (rows_) {
      rows_->scroll_to(y);
      offset_ = rows_->offset();
      return;
    }
    offset_ = std::clamp(y, 0, std::max(0, inner_->height() - height()));
    inner_->move(0, -offset_);
    if (bar_->value() != offset_) bar_->setValue(offset_);
  }

  // Moves the view by `pixels` from where it is, never past either end.
  void scroll_by(int pixels) {
    if (!rows_) return scroll_to(offset_ + pixels);
    rows_->scroll_by(pixels);
    offset_ = rows_->offset();
  }

  // The end of the list, where rows made on demand put the last row's bottom at the
  // bottom of the view whatever was estimated above it.
  void scroll_to_end() {
    if (!rows_) return scroll_to(bar_->maximum());
    rows_->scroll_end();
    offset_ = rows_->offset();
  }

  // One step of the wheel or an arrow key: a tenth of the visible height in whole
  // pixels, the same up as down, so that a step back returns to the same place.
  int step() const { return std::max(1, height() / 10); }

  void wheel(int delta) {
    const int steps = -delta / 120;  // integer division cuts toward zero
    if (steps == 0) return;
    scroll_by(steps * step());
  }

  int offset() const { return offset_; }

  // A plain canvas's default request, 10 by 7 centimetres at 96 dots per inch.
  QSize sizeHint() const override { return {378, 265}; }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::Enter: qApp->installEventFilter(this); break;
      case QEvent::Leave: qApp->removeEventFilter(this); break;
      case QEvent::LayoutRequest: relayout(); break;  // `inner` asks for another size
      case QEvent::Resize:
        relayout();
        ring_->setGeometry(rect());
        break;
      default: break;
    }
    return QWidget::event(e);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Wheel && watched->isWidgetType()) {
      wheel(static_cast<QWheelEvent*>(e)->angleDelta().y());
      return true;
    }
    return false;
  }

  // The row at the top of the view: the first whose bottom lies inside it.
  QWidget* top_row() const {
    QWidget* best = nullptr;
    int best_top = 0;
    for (QWidget* row : inner_->findChildren<QWidget*>()) {
      if (!row->property(COPY_TEXT).isValid() || !row->isVisibleTo(this)) continue;
      const QRect at(row->mapTo(this, QPoint(0, 0)), row->size());
      if (at.bottom() < 0 || at.top() >= height()) continue;
      if (!best || at.top() < best_top) best = row, best_top = at.top();
    }
    return best;
  }

  void contextMenuEvent(QContextMenuEvent* e) override {
    // From the keyboard (the context-menu key, Shift+F10): the menu of the row at
    // the top of the view. A click on a row is the row's own label's.
    QWidget* row = top_row();
    if (!row) return QWidget::contextMenuEvent(e);
    QMenu menu(this);
    const std::string copied = utf8(row->property(COPY_TEXT).toString());
    menu.addAction(QStringLiteral("Copy finding"), this, [copied] { copy_text(copied); })
        ->setShortcut(QKeySequence::Copy);
    menu.exec(e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : row->mapToGlobal(QPoint(16, 16)));
    e->accept();
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Copy)) {
      if (QWidget* row = top_row()) copy_text(utf8(row->property(COPY_TEXT).toString()));
      return e->accept();
    }
    const int view = height();
    switch (e->key()) {
      case Qt::Key_Up: scroll_by(-step()); break;
      case Qt::Key_Down: scroll_by(step()); break;
      case Qt::Key_PageUp: scroll_by(-view); break;
      case Qt::Key_PageDown: scroll_by(view); break;
      case Qt::Key_Home: scroll_to(0); break;
      case Qt::Key_End: scroll_to_end(); break;
      default: return QWidget::keyPressEvent(e);
    }
    e->accept();
  }

  void focusInEvent(QFocusEvent* e) override {
    if (mark_.arrived(e->reason())) {
      ring_->raise();
      ring_->setGeometry(rect());
      ring_->show();
    }
    QWidget::focusInEvent(e);
  }

  void focusOutEvent(QFocusEvent* e) override {
    ring_->hide();
    QWidget::focusOutEvent(e);
  }

 private:
  QWidget* inner_ = nullptr;
  QScrollBar* bar_ = nullptr;
  FocusRing* ring_;
  FocusMark mark_;
  std::unique_ptr<RowsOnDemand> rows_;
  int offset_ = 0;
};

Viewport* viewport_of(const Scroller& s) { return static_cast<Viewport*>(s.canvas); }

}  // namespace

Scroller::Scroller(QWidget* parent) {
  outer = container(parent, theme::GROUND);
  auto* view = make<Viewport>(outer);
  canvas = view;
  bar = make<QScrollBar>(outer, Qt::Vertical);
  style_scroll_bar(bar);
  inner = new Box(colour(theme::GROUND), QColor(), canvas);
  window = inner;
  view->attach(inner, bar);
  ui::pack(bar, {.side = Side::right, .fill = Fill::y});
  ui::pack(canvas, {.side = Side::left, .fill = Fill::both, .expand = true});
}

Scroller& Scroller::pack(const Pack& options) {
  ui::pack(outer, options);
  return *this;
}

void Scroller::clear() {
  viewport_of(*this)->end_rows();
  ui::clear(inner);
  viewport_of(*this)->relayout();
}

void Scroller::rows(std::size_t count, RowMaker make) { viewport_of(*this)->set_rows(count, std::move(make)); }

void Scroller::_wheel(const QWheelEvent& event) { viewport_of(*this)->wheel(event.angleDelta().y()); }

}  // namespace quenbase::ui
