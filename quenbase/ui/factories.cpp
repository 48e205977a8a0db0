// The widget factories, the scrolling area and the native dialogs of the kit.
// Looks are fixed here once, from the palette; Qt's own looks (3-D frames, focus
// frames, native scroll bars) are replaced where the kit's differ.
#include "quenbase/text.hpp"
#include "detail_p.hpp"
#include "rows_p.hpp"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <memory>
#include <utility>

namespace quenbase::ui {

namespace detail {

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

}  // namespace detail

using namespace detail;

namespace {

// The two colours of the button table that the palette does not name.
constexpr std::string_view DANGER_RED = "#7A2020";
constexpr std::string_view WHITE = "#FFFFFF";

QString css(std::string_view hex) { return qs(hex); }

// A flat vertical scroll bar: slider CARD in a GROUND trough, no arrows, no border.
void style_scroll_bar(QScrollBar* bar) {
  bar->setStyleSheet(QStringLiteral(
                         "QScrollBar:vertical { background: %1; width: 12px; margin: 0; border: none; }"
                         "QScrollBar::handle:vertical { background: %2; min-height: 24px; border: none; }"
                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                         " { height: 0; border: none; background: none; }"
                         "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                         .arg(css(theme::GROUND), css(theme::CARD)));
  bar->setFocusPolicy(Qt::NoFocus);
}

// The insertion cursor of the kit's text widgets, one pixel wide in INK. Qt draws
// its own cursor by inverting the pixels under it, which on CARD_2 gives a
// near-white that is not INK; the widgets turn Qt's off and draw this one, which
// blinks at the desktop's rate while the widget has the keyboard focus.
class Caret final : public QObject {
 public:
  explicit Caret(QWidget* owner) : QObject(owner), owner_(owner) {
    QObject::connect(&blink_, &QTimer::timeout, this, [this] {
      on_ = !on_;
      repaint();
    });
  }
  // Shown at once, blinking from now: on focus, typing and moving the cursor.
  void restart() {
    on_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0)
      blink_.start(flash / 2);
    else
      blink_.stop();
    repaint();
  }
  void stop() {
    blink_.stop();
    on_ = false;
    repaint();
  }
  // Draws the cursor at the left edge of `at` (the cursor's rectangle in the
  // painter's coordinates) when it is due.
  void paint(QPainter& p, const QRect& at) const {
    if (on_ && owner_->hasFocus()) p.fillRect(QRect(at.x(), at.y(), 1, at.height()), colour(theme::INK));
  }
  std::function<void()> repaint = [] {};

 private:
  QWidget* owner_;
  QTimer blink_;
  bool on_ = false;
};

// The application's style with an insertion cursor of no width, for the entries,
// whose cursor width comes from their style. One for the whole application.
class NoCursorStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    return metric == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QStyle* no_cursor_style() {
  static constexpr auto name = "quendry-no-cursor-style";
  if (auto* s = qApp->findChild<NoCursorStyle*>(name, Qt::FindDirectChildrenOnly)) return s;
  auto* s = new NoCursorStyle;
  s->setObjectName(name);
  s->setParent(qApp);  // outlives every widget
  return s;
}

// A one-line entry that asks for `chars` digit widths instead of Qt's 17 x-widths.
class Entry final : public QLineEdit {
 public:
  Entry(int chars, QWidget* parent) : QLineEdit(parent), chars_(std::max(1, chars)), caret_(new Caret(this)) {
    setStyle(no_cursor_style());
    caret_->repaint = [this] { update(); };
    QObject::connect(this, &QLineEdit::cursorPositionChanged, caret_, &Caret::restart);
    QObject::connect(this, &QLineEdit::textChanged, caret_, &Caret::restart);
  }
  QSize sizeHint() const override {
    QSize s = QLineEdit::sizeHint();
    const QFontMetrics fm(font());
    s.setWidth(s.width() - 17 * fm.horizontalAdvance(QLatin1Char('x')) +
               chars_ * fm.horizontalAdvance(QLatin1Char('0')));
    return s;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (isReadOnly()) return;
    // Qt's cursor rectangle reaches 5 px to the left of the cursor (and a line
    // and one pixel down).
    const QRect r = cursorRect();
    QPainter p(this);
    caret_->paint(p, QRect(r.x() + 5, r.y(), 1, r.height() - 1));
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    caret_->restart();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    caret_->stop();
  }

 private:
  int chars_;
  Caret* caret_;
};

// Whether a widget shows the kit's focus ring. A click shows where the pointer is
// already, so focus from the mouse goes unmarked; every other focus is marked: the
// keyboard's, the focus a window gives its widget when it is shown, and the focus
// that comes back by itself once a dialog has closed, for the next key goes there.
// A popup (a context menu) that closes gives back the mark that was there before it.
class FocusMark {
 public:
  // Called on focus in; returns whether the ring shows now.
  bool arrived(Qt::FocusReason reason) {
    if (reason == Qt::MouseFocusReason)
      marked_ = false;
    else if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason)
      marked_ = true;
    return marked_;
  }

 private:
  bool marked_ = false;
};

}  // namespace

std::string local_path(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  std::string out;
  if (const QString host = url.host(); !host.isEmpty() && host != QStringLiteral("localhost"))
    out = "//" + utf8(host);
  const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return out + raw.toStdString();
}

std::string existing_path(const QString& path) {
  namespace fs = std::filesystem;
  const QByteArray written = QFile::encodeName(path);
  std::error_code ec;
  if (!path.contains(QChar::ReplacementCharacter) || fs::exists(written.toStdString(), ec)) return written.toStdString();
  fs::path found = path.startsWith(u'/') ? fs::path("/") : fs::path();
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    const fs::path as_written = found / QFile::encodeName(part).toStdString();
    if (fs::exists(as_written, ec)) {
      found = as_written;
      continue;
    }
    std::vector<fs::path> same;
    for (const fs::directory_entry& e : fs::directory_iterator(found.empty() ? fs::path(".") : found, ec)) {
      const std::string name = e.path().filename().string();
      if (QFile::decodeName(QByteArray::fromStdString(name)) == part) same.push_back(found / name);
    }
    if (same.size() != 1) return written.toStdString();
    found = same.front();
  }
  return found.string();
}

namespace {

// The local files that `source` holds when it holds nothing else: file addresses
// alone, or with a text that only repeats them (as file managers add). Empty when
// `source` carries any other content, which is then pasted as text.
std::vector<std::string> files_only(const QMimeData& source) {
  if (!source.hasUrls()) return {};
  std::vector<std::string> paths;
  QStringList spelled;
  for (const QUrl& url : source.urls()) {
    if (!url.isLocalFile()) return {};
    paths.push_back(local_path(url));
    spelled << url.toString() << url.toDisplayString() << url.toLocalFile();
  }
  if (source.hasText())
    for (const QString& line : source.text().split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts))
      if (!spelled.contains(line.trimmed())) return {};
  return paths;
}

// What the window shows while files are dragged over a part of it that takes them:
// a frame in CYAN around the window and, at its top, what a drop will do. It lies
// over everything and lets the pointer, and with it the drag, through.
class DropMark final : public QWidget {
 public:
  explicit DropMark(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("quendry-drop-mark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }
  // Shows or hides the mark over the whole of `window`.
  static void over(QWidget* window, bool on) {
    if (!window) return;
    auto* mark = window->findChild<DropMark*>(QStringLiteral("quendry-drop-mark"), Qt::FindDirectChildrenOnly);
    if (!mark) {
      if (!on) return;
      mark = new DropMark(window);
    }
    if (on) {
      mark->setGeometry(window->rect());
      mark->raise();
      mark->show();
    } else {
      mark->hide();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor cyan = colour(theme::CYAN);
    p.setPen(QPen(cyan, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5));
    const QString words = QStringLiteral("Drop to open the message");
    p.setFont(detail::font(theme::FONT_B));
    const QFontMetrics fm(p.font());
    const QRect pill(width() / 2 - fm.horizontalAdvance(words) / 2 - 16, 12, fm.horizontalAdvance(words) + 32,
                     fm.height() + 14);
    p.setPen(QPen(cyan, 1));
    p.setBrush(colour(theme::CARD));
    p.drawRect(pill.adjusted(0, 0, -1, -1));
    p.setPen(colour(theme::INK));
    p.drawText(pill, Qt::AlignCenter, words);
  }
};

// The multi-line text box: asks for `lines` lines of its font and, as no width is
// set, for 80 digit widths; inner margins 10 px left and right, 8 px above and below.
// Tab moves the focus on rather than typing a tab. Pasting never trusts the
// clipboard to hold anything: with no owner, Qt's own paste of the text control
// ends the program, so both paste paths (the clipboard keys and the middle click
// of the X11 selection) go through a guarded insert.
class TextBox final : public QPlainTextEdit {
 public:
  TextBox(int lines, QWidget* parent) : QPlainTextEdit(parent), lines_(std::max(1, lines)), caret_(new Caret(this)) {
    setViewportMargins(10, 8, 10, 8);
    document()->setDocumentMargin(0);
    setCursorWidth(0);
    setTabChangesFocus(true);
    caret_->repaint = [this] { viewport()->update(); };
    QObject::connect(this, &QPlainTextEdit::cursorPositionChanged, caret_, &Caret::restart);
    QObject::connect(this, &QPlainTextEdit::textChanged, caret_, &Caret::restart);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    const int frame = 2 * frameWidth();
    return {80 * fm.horizontalAdvance(QLatin1Char('0')) + 20 + frame, lines_ * fm.height() + 16 + frame};
  }

  // Where dropped or pasted files go instead of their addresses into the text.
  std::function<void(const std::vector<std::string>&)> take_files;

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override {
    if (!source || source->formats().isEmpty()) return false;
    if (take_files && !files_only(*source).empty()) return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (!canInsertFromMimeData(source)) return;
    if (take_files) {
      if (const std::vector<std::string> files = files_only(*source); !files.empty()) {
        // The drop's or paste's own handling is over before the files are read.
        QTimer::singleShot(0, this, [this, files] {
          if (take_files) take_files(files);
        });
        return;
      }
    }
    QPlainTextEdit::insertFromMimeData(source);
  }
  // Files dragged over the box mark the window as a drag over any other part does.
  void dragEnterEvent(QDragEnterEvent* event) override {
    QPlainTextEdit::dragEnterEvent(event);
    if (take_files) DropMark::over(window(), event->mimeData() && !files_only(*event->mimeData()).empty());
  }
  void dragLeaveEvent(QDragLeaveEvent* event) override {
    QPlainTextEdit::dragLeaveEvent(event);
    DropMark::over(window(), false);
  }
  void dropEvent(QDropEvent* event) override {
    DropMark::over(window(), false);
    QPlainTextEdit::dropEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Paste)) {
      if (!isReadOnly()) paste_from(QClipboard::Clipboard);
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
      if (!isReadOnly()) {
        setTextCursor(cursorForPosition(event->position().toPoint()));
        paste_from(QClipboard::Selection);
      }
      event->accept();
      return;
    }
    QPlainTextEdit::mouseReleaseEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QPlainTextEdit::paintEvent(event);
    if (isReadOnly()) return;
    QPainter p(viewport());
    caret_->paint(p, cursorRect());
  }
  void focusInEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusInEvent(event);
    caret_->restart();
    ring(mark_.arrived(event->reason()));
  }
  void focusOutEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusOutEvent(event);
    caret_->stop();
    ring(false);
  }

 private:
  void paste_from(QClipboard::Mode mode) {
    const QMimeData* source = QGuiApplication::clipboard()->mimeData(mode);
    if (source && canInsertFromMimeData(source)) {
      insertFromMimeData(source);
      ensureCursorVisible();
    }
  }
  // The frame around the box shows the focus ring in its border.
  void ring(bool on) {
    if (auto* frame = dynamic_cast<detail::Box*>(parentWidget())) frame->show_ring(on);
  }
  int lines_;
  Caret* caret_;
  FocusMark mark_;
};

// A push button that Return and keypad Enter press as well as Space, and that
// shows the kit's focus ring while it holds a focus that came from the keyboard.
class Button final : public QPushButton {
 public:
  Button(const QString& text, QWidget* parent) : QPushButton(text, parent) {}
  bool ring_shown() const { return ring_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      if (isEnabled()) click();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QPushButton::focusInEvent(event);
    ring_ = mark_.arrived(event->reason());
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QPushButton::focusOutEvent(event);
    ring_ = false;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    // The style's own focus mark (a faint dotted frame) is left out; the ring
    // below replaces it, and only for keyboard focus.
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
    p.drawControl(QStyle::CE_PushButton, option);
    if (ring_ && hasFocus()) draw_focus_ring(p, rect(), true);
  }

 private:
  bool ring_ = false;
  FocusMark mark_;
};

// Qt gives a plain widget the role of a filler; the kit's lists and their rows say
// what they are through this property, which the kit's accessibility factory reads.
constexpr const char* ROLE_PROPERTY = "quendry_accessible_role";

void give_role(QWidget* widget, QAccessible::Role role) {
  detail::install_accessible_faces();
  widget->setProperty(ROLE_PROPERTY, static_cast<int>(role));
}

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

// ---------------------------------------------------------------------------

QWidget* container(QWidget* parent, std::string_view background, std::string_view border) {
  const QColor bg = background.empty() ? background_of(parent) : colour(background);
  return make<Box>(parent, bg, border.empty() ? QColor() : colour(border));
}

QWidget* card(QWidget* parent) {
  QWidget* c = container(parent, theme::CARD, theme::LINE);
  keep_size(c, 0, 0);
  return c;
}

QLabel* label(QWidget* parent, std::string_view text, std::string_view colour_hex, const theme::Font& typeface,
              int wrap_length) {
  auto* l = make<Label>(parent, qs(text), wrap_length);
  set_colours(l, background_of(parent), colour(colour_hex.empty() ? theme::INK_2 : colour_hex));
  l->setFont(font(typeface.family.empty() ? theme::FONT : typeface));
  return l;
}

QLabel* heading(QWidget* parent, std::string_view text, int size) {
  return label(parent, text, theme::INK, theme::Font{theme::FONT.family, size, "bold"});
}

QLineEdit* entry(QWidget* parent, int width, std::string_view show) {
  auto* e = make<Entry>(parent, width);
  e->setFont(font(theme::MONO));
  e->setFrame(true);
  QString sheet = QStringLiteral(
                      "QLineEdit { background-color: %1; color: %2; border: 1px solid %3; }"
                      "QLineEdit:focus { border: 1px solid palette(highlight); }")
                      .arg(css(theme::CARD_2), css(theme::INK), css(theme::LINE));
  if (!show.empty()) {
    std::size_t pos = 0;
    const char32_t mask = text::next_code_point(show, pos);
    sheet += QStringLiteral("QLineEdit { lineedit-password-character: %1; lineedit-password-mask-delay: 0; }")
                 .arg(static_cast<unsigned>(mask));
    e->setEchoMode(QLineEdit::Password);
  }
  e->setStyleSheet(sheet);
  return e;
}

QLineEdit* field(QWidget* parent, std::string_view caption, std::string_view value, int width,
                 std::string_view show) {
  pack(label(parent, caption, theme::INK_2, theme::FONT_SUB), {.fill = Fill::x, .pady = {8, 2}});
  QLineEdit* e = entry(parent, width, show);
  e->setText(qs(value));
  pack(e, {.fill = Fill::x, .ipady = 4});
  return e;
}

QPushButton* button(QWidget* parent, std::string_view text, std::function<void()> command, bool primary,
                    bool danger) {
  auto* b = make<Button>(parent, button_text(text));
  const std::string_view background = danger ? DANGER_RED : primary ? theme::BLUE : theme::CARD;
  const std::string_view ink = danger || primary ? WHITE : theme::INK;
  const std::string_view active = primary ? theme::CYAN : theme::LINE;
  // The active look shows while the button is pressed and while the pointer is over it.
  b->setStyleSheet(QStringLiteral(
                       "QPushButton { background-color: %1; color: %2; border: none; padding: 7px 16px; }"
                       "QPushButton:hover, QPushButton:pressed { background-color: %3; color: %4; }"
                       "QPushButton:disabled { background-color: %1; color: %5; }")
                       .arg(css(background), css(ink), css(active), css(WHITE), css(theme::INK_3)));
  b->setFont(font(theme::FONT_B));
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  if (command) QObject::connect(b, &QPushButton::clicked, b, [command = std::move(command)] { command(); });
  return b;
}

std::pair<QWidget*, QPlainTextEdit*> mono_box(QWidget* parent, int height, std::string_view wrap) {
  QWidget* frame = container(parent, theme::CARD_2, theme::LINE);
  auto* text = make<TextBox>(frame, height);
  text->setFont(font(theme::MONO));
  text->setFrameShape(QFrame::NoFrame);
  text->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: none; }")
                          .arg(css(theme::CARD_2), css(theme::INK_2)));
  if (wrap == "word") {
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  } else {
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
  }
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* bar = make<QScrollBar>(frame, Qt::Vertical);
  style_scroll_bar(bar);
  // The box's own (hidden) bar tracks its view, but the box moves it with its
  // signals blocked when it scrolls by itself (typing, the cursor keys), so the
  // visible bar follows every view update and drives the box's bar in turn.
  QScrollBar* view = text->verticalScrollBar();
  auto follow = [bar, view] {
    const QSignalBlocker quiet(bar);  // a range change must not clamp the view through the bar
    bar->setPageStep(view->pageStep());
    bar->setSingleStep(view->singleStep());
    bar->setRange(view->minimum(), view->maximum());
    bar->setValue(view->value());
  };
  QObject::connect(view, &QScrollBar::rangeChanged, bar, follow);
  QObject::connect(view, &QScrollBar::valueChanged, bar, follow);
  QObject::connect(text, &QPlainTextEdit::updateRequest, bar, follow);
  QObject::connect(bar, &QScrollBar::valueChanged, view, &QScrollBar::setValue);
  follow();

  pack(bar, {.side = Side::right, .fill = Fill::y});
  pack(text, {.side = Side::left, .fill = Fill::both, .expand = true});
  return {frame, text};
}

// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------

std::string row_reading(std::string_view severity, std::string_view title, std::string_view detail,
                        std::optional<std::string_view> fix, std::optional<std::string_view> evidence) {
  std::string out = std::string(severity) + ", " + std::string(title) + ", " + std::string(detail);
  if (evidence && !evidence->empty()) out += ", " + text::cut(*evidence, 400);
  if (fix && !fix->empty()) out += ", Fix: " + std::string(*fix);
  return out;
}

namespace {

// One line of a copied text: its own line breaks become blanks.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::string row_copy(std::string_view severity, std::string_view title, std::string_view detail,
                     std::optional<std::string_view> fix, std::optional<std::string_view> evidence) {
  std::string out = utf8(qs(severity).toUpper()) + "\n" + one_line(title) + "\n" + one_line(detail);
  if (evidence && !evidence->empty()) out += "\n" + one_line(*evidence);
  if (fix && !fix->empty()) out += "\nFix: " + one_line(*fix);
  return out;
}

void copy_text(std::string_view text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(qs(text), QClipboard::Clipboard);
  if (clipboard->supportsSelection()) clipboard->setText(qs(text), QClipboard::Selection);
}

void selectable(QLabel* label, std::vector<MenuAction> extra) {
  if (auto* l = dynamic_cast<Label*>(label)) l->make_selectable(std::move(extra));
}

QWidget* finding_row(QWidget* parent, std::string_view severity, std::string_view title, std::string_view detail,
                     std::optional<std::string_view> fix, std::optional<std::string_view> evidence) {
  const std::string_view tone = theme::lookup(theme::SEVERITY, severity).value_or(theme::INK_3);
  const Pack under_detail_3{.fill = Fill::x, .padx = {20, 0}, .pady = {3, 0}};

  // Each container is placed once it is filled: a container that is placed is laid
  // out at once, and again for every child that it gets afterwards.
  QWidget* row = container(parent, theme::CARD);
  QWidget* area = container(row, theme::CARD);
  QWidget* top = container(area, theme::CARD);
  pack(label(top, "\u25CF", tone, theme::FONT), {.side = Side::left, .padx = {0, 8}});
  pack(label(top, title, theme::INK, theme::FONT_B), {.side = Side::left});
  pack(label(top, utf8(qs(severity).toUpper()), tone, theme::MONO_S), {.side = Side::right});
  pack(top, {.fill = Fill::x});
  pack(label(area, detail, theme::INK_2, theme::FONT_SUB, 760), {.fill = Fill::x, .padx = {20, 0}, .pady = {4, 0}});
  if (evidence && !evidence->empty())
    pack(label(area, text::cut(*evidence, 400), theme::CYAN, theme::MONO_S, 760), under_detail_3);
  if (fix && !fix->empty())
    pack(label(area, "Fix: " + std::string(*fix), theme::GOOD, theme::FONT_SUB, 760), under_detail_3);
  pack(area, {.fill = Fill::x, .padx = 14, .pady = 10});
  give_role(row, QAccessible::ListItem);  // before anything asks for the row's interface
  row->setAccessibleName(qs(row_reading(severity, title, detail, fix, evidence)));
  const std::string copied = row_copy(severity, title, detail, fix, evidence);
  row->setProperty(COPY_TEXT, qs(copied));
  for (QLabel* l : row->findChildren<QLabel*>()) selectable(l, {{"Copy finding", [copied] { copy_text(copied); }}});
  return pack(row, {.fill = Fill::x, .padx = 1, .pady = 1});
}

// ---------------------------------------------------------------------------

namespace {

// The palette of Qt's own file dialog, where the desktop offers none of its own:
// the window's dark ground and light ink, so that it does not stand out as a white
// sheet over the window.
QPalette dialog_palette() {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole role, std::string_view hex) { p.setColor(role, colour(hex)); };
  set(QPalette::Window, theme::GROUND);
  set(QPalette::WindowText, theme::INK);
  set(QPalette::Base, theme::CARD_2);
  set(QPalette::AlternateBase, theme::GROUND);
  set(QPalette::Text, theme::INK);
  set(QPalette::PlaceholderText, theme::INK_3);
  set(QPalette::Button, theme::CARD);
  set(QPalette::ButtonText, theme::INK);
  set(QPalette::BrightText, WHITE);
  set(QPalette::Highlight, theme::BLUE);
  set(QPalette::HighlightedText, WHITE);
  set(QPalette::ToolTipBase, theme::CARD);
  set(QPalette::ToolTipText, theme::INK);
  set(QPalette::Link, theme::CYAN);
  set(QPalette::Light, theme::LINE);
  set(QPalette::Midlight, theme::LINE);
  set(QPalette::Mid, theme::CARD);
  set(QPalette::Dark, theme::CARD_2);
  set(QPalette::Shadow, theme::CARD_2);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, colour(theme::INK_3));
  return p;
}

// Qt's own dialog draws with the Fusion style, which paints with the palette (the
// desktop's style may not); one for the application.
QStyle* dialog_style() {
  static constexpr auto name = "quendry-dialog-style";
  if (auto* s = qApp->findChild<QStyle*>(name, Qt::FindDirectChildrenOnly)) return s;
  QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"));
  if (!s) return nullptr;
  s->setObjectName(name);
  s->setParent(qApp);  // outlives every dialog
  return s;
}

// A file dialog over `window`: the desktop's own where the platform offers one
// (through the XDG desktop portal, or the platform theme), else Qt's own in the
// window's colours, wide enough for its columns of names, sizes and dates. Neither
// keeps a history (see keep_no_settings).
void dress(QFileDialog& dialog, QWidget* window) {
  dialog.setPalette(dialog_palette());
  if (QStyle* fusion = dialog_style()) {
    dialog.setStyle(fusion);
    for (QWidget* part : dialog.findChildren<QWidget*>()) part->setStyle(fusion);
  }
  // The columns of Qt's own dialog are sized for a few letters each ("66....KiB");
  // names take the room that the sizes, types and dates leave them.
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  QSize size(920, 560);
  if (screen) size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
  dialog.resize(size);
}

// The path chosen in `dialog`, as the bytes of its name (see local_path).
std::string chosen_path(const QFileDialog& dialog) {
  const QList<QUrl> urls = dialog.selectedUrls();
  if (!urls.isEmpty() && urls.first().isLocalFile()) {
    std::string path = local_path(urls.first());
    std::error_code ec;
    if (dialog.acceptMode() == QFileDialog::AcceptSave || std::filesystem::exists(path, ec)) return path;
  }
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? std::string() : existing_path(chosen.first());
}

std::string native_save(QWidget* window, const SaveRequest& request) {
  QFileDialog dialog(window);
  dress(dialog, window);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(qs(request.extension).mid(request.extension.starts_with('.') ? 1 : 0));
  QStringList filters;
  for (const auto& [name, pattern] : request.filters) filters << qs(name) + QStringLiteral(" (") + qs(pattern) + ')';
  dialog.setNameFilters(filters);
  dialog.selectFile(qs(request.default_name));
  if (dialog.exec() != QDialog::Accepted) return {};
  return chosen_path(dialog);
}

void native_message(QWidget* window, Notice kind, const std::string& title, const std::string& text) {
  if (kind == Notice::warning)
    QMessageBox::warning(window, qs(title), qs(text));
  else
    QMessageBox::information(window, qs(title), qs(text));
}

// The dialogs of the program's App; the native ones when there is no App.
Dialogs dialogs_of(RootWindow* window) {
  return window && window->app() ? window->app()->dialogs : native_dialogs();
}

std::string native_open(QWidget* window, const OpenRequest& request) {
  QFileDialog dialog(window);
  dress(dialog, window);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  QStringList filters;
  for (const auto& [name, pattern] : request.filters) filters << qs(name) + QStringLiteral(" (") + qs(pattern) + ')';
  dialog.setNameFilters(filters);
  if (dialog.exec() != QDialog::Accepted) return {};
  return chosen_path(dialog);
}

}  // namespace

Dialogs native_dialogs() { return Dialogs{native_save, native_open, native_message}; }

std::string open_dialog(std::vector<std::pair<std::string, std::string>> filters) {
  RootWindow* window = program_window();
  const Dialogs d = dialogs_of(window);
  return d.open ? d.open(window, OpenRequest{std::move(filters)}) : std::string();
}

namespace {

// Takes drops of local files on a widget that is not a text box.
class FileDrops final : public QObject {
 public:
  FileDrops(std::function<void(const std::vector<std::string>&)> open, QObject* parent)
      : QObject(parent), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    QWidget* window = watched->isWidgetType() ? static_cast<QWidget*>(watched)->window() : nullptr;
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(e);
        const bool files = drag->mimeData() && !files_only(*drag->mimeData()).empty();
        if (files)
          drag->acceptProposedAction();
        else
          drag->ignore();
        DropMark::over(window, files);
        return true;
      }
      case QEvent::DragLeave: DropMark::over(window, false); return false;
      case QEvent::Drop: {
        DropMark::over(window, false);
        auto* drop = static_cast<QDropEvent*>(e);
        const std::vector<std::string> files =
            drop->mimeData() ? files_only(*drop->mimeData()) : std::vector<std::string>{};
        if (files.empty()) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        QTimer::singleShot(0, this, [this, files] { open_(files); });
        return true;
      }
      default: return false;
    }
  }

 private:
  std::function<void(const std::vector<std::string>&)> open_;
};

}  // namespace

namespace detail {

// The kit's widget classes carry no meta-object of their own, so Qt knows them only
// as plain widgets, which read as filler: the program's window and a described
// container get the roles they stand for here.
// The application reads to assistive technologies under its display name, the
// name people know it by, where Qt would give its short program name.
class ApplicationFace final : public QAccessibleApplication {
 public:
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? QGuiApplication::applicationDisplayName() : QAccessibleApplication::text(t);
  }
};

QAccessibleInterface* accessible_face(const QString&, QObject* object) {
  if (object && object == QCoreApplication::instance()) return new ApplicationFace;
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    const QVariant role = widget->property(ROLE_PROPERTY);
    if (role.isValid()) return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
  }
  if (auto* window = dynamic_cast<RootWindow*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
  if (auto* box = dynamic_cast<Box*>(object); box && box->property(DESCRIBED).toBool())
    return new QAccessibleWidget(box, QAccessible::Grouping);
  // The status line is the window's status bar: screen readers can ask for it at
  // any time and hear its changes. Its name is its text (see App::say).
  if (auto* line = dynamic_cast<Label*>(object); line && line->property(STATUS_LINE).toBool())
    return new QAccessibleWidget(line, QAccessible::StatusBar);
  return nullptr;
}

void install_accessible_faces() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(accessible_face); });
}

}  // namespace detail

void take_files(QWidget* target, std::function<void(const std::vector<std::string>&)> open) {
  if (auto* box = dynamic_cast<TextBox*>(target)) {
    box->take_files = std::move(open);
    return;
  }
  target->setAcceptDrops(true);
  target->installEventFilter(new FileDrops(std::move(open), target));
}

namespace {

// The keyboard's side of a copyable box: the ring in its border while it has the
// focus, Ctrl+C, and the context menu from its key, Shift+F10 or the mouse.
class CopyStop final : public QObject {
 public:
  CopyStop(Box* box, std::string words, std::string text)
      : QObject(box), box_(box), words_(std::move(words)), text_(std::move(text)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::FocusIn: box_->show_ring(mark_.arrived(static_cast<QFocusEvent*>(e)->reason())); break;
      case QEvent::FocusOut: box_->show_ring(false); break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->matches(QKeySequence::Copy)) {
          copy_text(text_);
          return true;
        }
        break;
      }
      case QEvent::ContextMenu: {
        auto* asked = static_cast<QContextMenuEvent*>(e);
        QMenu menu(box_);
        menu.addAction(qs(words_), box_, [text = text_] { copy_text(text); })->setShortcut(QKeySequence::Copy);
        menu.exec(asked->reason() == QContextMenuEvent::Mouse ? asked->globalPos()
                                                              : box_->mapToGlobal(QPoint(16, 16)));
        return true;
      }
      default: break;
    }
    return false;
  }

 private:
  Box* box_;
  std::string words_, text_;
  FocusMark mark_;
};

}  // namespace

void copyable(QWidget* box, std::string copy_words, std::string text) {
  auto* b = dynamic_cast<Box*>(box);
  if (!b) return;
  b->setFocusPolicy(Qt::StrongFocus);
  for (QLabel* l : b->findChildren<QLabel*>())
    selectable(l, {{copy_words, [text] { copy_text(text); }}});
  b->installEventFilter(new CopyStop(b, std::move(copy_words), std::move(text)));
}

void describe(QWidget* widget, std::string_view name, std::string_view description) {
  if (dynamic_cast<Box*>(widget)) {
    install_accessible_faces();
    widget->setProperty(DESCRIBED, true);
  }
  widget->setAccessibleName(qs(name));
  widget->setAccessibleDescription(qs(description));
}

std::string save_dialog(std::string_view default_name, std::string_view kind) {
  SaveRequest request;
  request.default_name = std::string(default_name);
  request.extension = kind == "PDF" ? ".pdf" : ".txt";
  request.filters = {{std::string(kind) + " file", "*" + request.extension}, {"All files", "*.*"}};
  RootWindow* window = program_window();
  const Dialogs d = dialogs_of(window);
  return d.save ? d.save(window, request) : std::string();
}

void warn(std::string_view title, std::string_view text) {
  RootWindow* window = program_window();
  if (const Dialogs d = dialogs_of(window); d.message)
    d.message(window, Notice::warning, std::string(title), std::string(text));
}

void inform(std::string_view title, std::string_view text) {
  RootWindow* window = program_window();
  if (const Dialogs d = dialogs_of(window); d.message)
    d.message(window, Notice::information, std::string(title), std::string(text));
}

}  // namespace quenbase::ui
