// The widget factories of the kit: containers, cards, labels, headings, entries,
// captioned fields and buttons, each with its look fixed here once, from the palette.
#include "quenbase/text.hpp"
#include "detail_p.hpp"
#include "focus_p.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace quenbase::ui {

namespace detail {

// A flat vertical scroll bar: slider CARD in a GROUND trough, no arrows, no border.
void style_scroll_bar(QScrollBar* bar) {
  bar->setStyleSheet(QStringLiteral(
                         "QScrollBar:vertical { background: %1; width: 12px; margin: 0; border: none; }"
                         "QScrollBar::handle:vertical { background: %2; min-height: 24px; border: none; }"
                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                         " { height: 0; border: none; background: none; }"
                         "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                         .arg(qs(theme::GROUND), qs(theme::CARD)));
  bar->setFocusPolicy(Qt::NoFocus);
}

}  // namespace detail

using namespace detail;

namespace {

// The danger red of the button table, which the palette does not name.
constexpr std::string_view DANGER_RED = "#7A2020";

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

}  // namespace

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
                      .arg(qs(theme::CARD_2), qs(theme::INK), qs(theme::LINE));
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
                       .arg(qs(background), qs(ink), qs(active), qs(WHITE), qs(theme::INK_3)));
  b->setFont(font(theme::FONT_B));
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  if (command) QObject::connect(b, &QPushButton::clicked, b, [command = std::move(command)] { command(); });
  return b;
}

}  // namespace quenbase::ui
