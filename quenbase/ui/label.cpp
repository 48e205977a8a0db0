// The kit's label: plain text, broken at a wrap length between words, measured
// once per text and width, and selectable for copying.
#include "detail_p.hpp"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

namespace quenbase::ui::detail {

// ---------------------------------------------------------------------------

namespace {

// Lays `text` out in lines at most `width` pixels wide, broken between words where
// possible; paints it with its top-left corner at `at` when a painter is given.
// Returns the size that the lines take.
QSize wrapped(const QString& text, const QFont& f, int width, QPainter* painter = nullptr, QPointF at = {}) {
  QString t = text;
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(t, f);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0, widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  if (painter) layout.draw(painter, at);
  return {static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(y))};
}

}  // namespace

Label::Label(const QString& text, int wrap_length, QWidget* parent) : QLabel(parent), wrap_(std::max(0, wrap_length)) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

bool Label::hasHeightForWidth() const { return wrap_ > 0 || QLabel::hasHeightForWidth(); }

void Label::keep_current() const {
  const QString now = text();
  // QLabel hands out its own shared copy: the same data means the same text.
  if ((now.constData() != cached_text_.constData() && now != cached_text_) || font() != cached_font_) {
    cached_text_ = now;
    cached_font_ = font();
    for (SizeAt& s : sizes_) s = SizeAt{};
    plain_ = QSize();
  }
}

QSize Label::text_size(int width) const {
  keep_current();
  for (const SizeAt& s : sizes_)
    if (s.width == width) return s.size;
  SizeAt& slot = sizes_[next_size_];
  next_size_ = (next_size_ + 1) % static_cast<int>(std::size(sizes_));
  slot = SizeAt{width, wrapped(cached_text_, cached_font_, width)};
  return slot.size;
}

bool Label::plain_look() const {
  return textFormat() == Qt::PlainText && !wordWrap() && margin() == 0 && indent() <= 0 && frameWidth() == 0 &&
         pixmap().isNull() && !buddy() && !text().isEmpty();
}

QSize Label::plain_size() const {
  keep_current();
  if (!plain_.isValid()) {
    // As QLabel measures a text that it does not wrap: the lines at their own line
    // ends, tabs expanded, in a box of 2000 pixels.
    const QRect used = QFontMetrics(cached_font_).boundingRect(
        0, 0, 2000, 2000, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, cached_text_);
    const QMargins m = contentsMargins();
    plain_ = used.size() + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  return plain_.expandedTo(minimumSize());
}

QSize Label::sizeHint() const {
  if (!wrap_) return plain_look() ? plain_size() : QLabel::sizeHint();
  const QMargins m = contentsMargins();
  return text_size(wrap_) + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize Label::minimumSizeHint() const {
  if (!wrap_) return plain_look() ? plain_size() : QLabel::minimumSizeHint();
  return QSize(0, 0);
}

int Label::heightForWidth(int width) const {
  if (!wrap_) return QLabel::heightForWidth(width);
  const QMargins m = contentsMargins();
  const int inside = std::min(width - m.left() - m.right(), wrap_);
  return text_size(inside).height() + m.top() + m.bottom();
}

namespace {

// The lines of `text` laid out as `wrapped` lays them out, kept for drawing a
// selection and for finding the position under the pointer.
std::unique_ptr<QTextLayout> laid_out(const QString& text, const QFont& f, int width) {
  QString t = text;
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);  // one for one: positions stay
  auto layout = std::make_unique<QTextLayout>(t, f);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return layout;
}

// A label without a wrap length keeps to its own line ends, however wide.
constexpr int UNBROKEN = 1 << 20;

}  // namespace

int Label::text_width() const { return wrap_ ? std::min(contentsRect().width(), wrap_) : UNBROKEN; }

QPointF Label::text_origin() const {
  const QRect r = contentsRect();
  const QSize used = wrap_ ? text_size(text_width()) : plain_size() - QSize(0, contentsMargins().top() + contentsMargins().bottom());
  return QPointF(r.x(), r.y() + (r.height() - used.height()) / 2);
}

void Label::paintEvent(QPaintEvent* event) {
  const bool selection = selectable_ && anchor_ != cursor_;
  if (!wrap_ && !selection) return QLabel::paintEvent(event);
  QPainter p(this);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  if (!selection) {
    const QRect r = contentsRect();
    const int width = std::min(r.width(), wrap_);
    const QSize used = text_size(width);
    wrapped(text(), font(), width, &p, QPointF(r.x(), r.y() + (r.height() - used.height()) / 2));
    return;
  }
  const std::unique_ptr<QTextLayout> layout = laid_out(text(), font(), text_width());
  QTextLayout::FormatRange chosen;
  chosen.start = std::min(anchor_, cursor_);
  chosen.length = std::abs(cursor_ - anchor_);
  chosen.format.setBackground(colour(theme::BLUE));
  chosen.format.setForeground(QColor(Qt::white));
  layout->draw(&p, text_origin(), {chosen});
}

void Label::make_selectable(std::vector<MenuAction> extra) {
  selectable_ = true;
  extra_ = std::move(extra);
  setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::ClickFocus);  // for Ctrl+C after a selection; no Tab stop
}

int Label::position_at(QPointF at) const {
  const std::unique_ptr<QTextLayout> layout = laid_out(text(), font(), text_width());
  const QPointF p = at - text_origin();
  if (layout->lineCount() == 0) return 0;
  QTextLine line = layout->lineAt(0);
  for (int i = 0; i < layout->lineCount(); ++i) {
    line = layout->lineAt(i);
    if (p.y() < line.y() + line.height()) break;
  }
  if (p.y() < 0) return 0;
  return line.xToCursor(p.x());
}

QString Label::selected_text() const {
  return text().mid(std::min(anchor_, cursor_), std::abs(cursor_ - anchor_));
}

void Label::select(int from, int to) {
  anchor_ = std::clamp(from, 0, static_cast<int>(text().size()));
  cursor_ = std::clamp(to, 0, static_cast<int>(text().size()));
  update();
}

void Label::mousePressEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
  const int at = position_at(event->position());
  select(at, at);
  event->accept();
}

void Label::mouseMoveEvent(QMouseEvent* event) {
  if (!selectable_ || !(event->buttons() & Qt::LeftButton)) return QLabel::mouseMoveEvent(event);
  select(anchor_, position_at(event->position()));
  event->accept();
}

void Label::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) return QLabel::mouseDoubleClickEvent(event);
  // The word under the pointer: its letters and digits, up to a blank or a sign.
  const QString t = text();
  int from = position_at(event->position()), to = from;
  while (from > 0 && t.at(from - 1).isLetterOrNumber()) --from;
  while (to < t.size() && t.at(to).isLetterOrNumber()) ++to;
  select(from, to);
  event->accept();
}

void Label::keyPressEvent(QKeyEvent* event) {
  if (selectable_ && event->matches(QKeySequence::Copy)) {
    if (anchor_ != cursor_) copy_text(utf8(selected_text()));
    return event->accept();
  }
  if (selectable_ && event->matches(QKeySequence::SelectAll)) {
    select(0, static_cast<int>(text().size()));
    return event->accept();
  }
  QLabel::keyPressEvent(event);
}

void Label::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) return QLabel::contextMenuEvent(event);
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { copy_text(utf8(selected_text())); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(anchor_ != cursor_);
  menu.addAction(QStringLiteral("Select all"), this, [this] { select(0, static_cast<int>(text().size())); })
      ->setShortcut(QKeySequence::SelectAll);
  if (!extra_.empty()) menu.addSeparator();
  for (const auto& [words, action] : extra_) menu.addAction(qs(words), this, action);
  menu.exec(event->globalPos());
  event->accept();
}

void Label::focusOutEvent(QFocusEvent* event) {
  // A selection stays while its own context menu is open, and goes when the
  // focus moves on.
  if (selectable_ && event->reason() != Qt::PopupFocusReason && anchor_ != cursor_) select(0, 0);
  QLabel::focusOutEvent(event);
}

}  // namespace quenbase::ui::detail
