// The kit's looks in Qt's terms: palette records as Qt colours and fonts, the
// colours of a widget, the bordered container and the focus ring.
#include "detail_p.hpp"

#include <QEvent>
#include <QPainter>
#include <QPalette>

namespace quenbase::ui::detail {

QColor colour(std::string_view hex) { return QColor(qs(hex)); }

QFont font(const theme::Font& f) {
  return QFont(qs(f.family), f.size, f.bold() ? QFont::Bold : QFont::Normal);
}

QColor background_of(const QWidget* widget) {
  return widget ? widget->palette().color(widget->backgroundRole()) : colour(theme::GROUND);
}

void set_background(QWidget* widget, const QColor& c) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, c);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

void set_foreground(QWidget* widget, const QColor& c) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, c);
  widget->setPalette(p);
}

void set_colours(QWidget* widget, const QColor& background, const QColor& text) {
  // One change of palette, not two: each costs a round of resolving and events.
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::WindowText, text);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

QString button_text(std::string_view text) { return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// ---------------------------------------------------------------------------

Box::Box(const QColor& background, const QColor& border, QWidget* parent) : QWidget(parent), border_(border) {
  set_background(this, background);
  PackLayout* p = packer(this);
  if (border_.isValid()) p->setContentsMargins(1, 1, 1, 1);  // children stay inside the border
}

QSize Box::sizeHint() const {
  if (!layout()) return QWidget::sizeHint();
  ensurePolished();
  const QMargins m = contentsMargins();
  return layout()->sizeHint() + QSize(m.left() + m.right(), m.top() + m.bottom());
}

bool Box::event(QEvent* e) {
  // Laid out while under a hidden container and not resized since: lay out now.
  if (e->type() == QEvent::Show)
    if (auto* p = dynamic_cast<PackLayout*>(layout()); p && p->stale()) p->setGeometry(contentsRect());
  return QWidget::event(e);
}

void Box::show_ring(bool on) {
  if (ring_ == on) return;
  ring_ = on;
  update();
}

void Box::paintEvent(QPaintEvent*) {
  if (!border_.isValid()) return;
  QPainter p(this);
  if (ring_) return draw_focus_ring(p, rect());
  p.setPen(QPen(border_, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace {

void draw_frame(QPainter& p, const QRect& r, int width, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRect(QRect(r.left(), r.top(), r.width(), width));
  p.drawRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width));
  p.drawRect(QRect(r.left(), r.top(), width, r.height()));
  p.drawRect(QRect(r.right() - width + 1, r.top(), width, r.height()));
}

}  // namespace

void draw_focus_ring(QPainter& p, const QRect& area, bool lined) {
  draw_frame(p, area, 2, colour(FOCUS_RING));
  if (lined) draw_frame(p, area.adjusted(2, 2, -2, -2), 1, colour(theme::GROUND));
}

}  // namespace quenbase::ui::detail
