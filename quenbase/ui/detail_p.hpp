// Internals of the window kit shared by its source files: conversions from the
// palette's plain records to Qt values, the packing layout, and the few widget
// classes whose look Qt cannot give through properties alone.
#pragma once

#include "quenbase/theme.hpp"
#include "quenbase/ui.hpp"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <string_view>

class QScrollBar;
class QStyle;
class QPalette;

namespace quenbase::ui::detail {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string utf8(const QString& text) { return text.toStdString(); }

QColor colour(std::string_view hex);
QFont font(const theme::Font& f);
// The colour that `widget` paints its background in.
QColor background_of(const QWidget* widget);
// Paints `widget`'s own background in `c` (children made later read it back).
void set_background(QWidget* widget, const QColor& c);
void set_foreground(QWidget* widget, const QColor& c);
// Both at once: the background of `widget` and the colour of its text.
void set_colours(QWidget* widget, const QColor& background, const QColor& text);
// A push button shows "&" as a shortcut marker unless it is doubled.
QString button_text(std::string_view text);

// White, for text on the filled buttons and on selections; the palette does not name it.
inline constexpr std::string_view WHITE = "#FFFFFF";

// A flat vertical scroll bar: slider CARD in a GROUND trough, no arrows, no border.
void style_scroll_bar(QScrollBar* bar);

// Makes a widget of type W in `parent`, hidden until it is placed: like an unpacked
// widget, a widget that is never placed never shows.
template <class W, class... Args>
W* make(QWidget* parent, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)..., parent);
  w->hide();
  return w;
}

// The packer: children in the order of their placement, each taking a slot against
// one side of the space still free. Children placed earlier are served first; an
// expanding child shares the space left over once every child has its asked-for
// size. With propagation off, the container asks for its own kept size instead of
// the size of its children.
class PackLayout final : public QLayout {
 public:
  struct Options {
    Side side = Side::top;
    Fill fill = Fill::none;
    bool expand = false;
    int pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
    int ipadx = 0, ipady = 0;
    Anchor anchor = Anchor::center;
  };

  explicit PackLayout(QWidget* parent);
  ~PackLayout() override;

  // Adds `widget` with `options` merged into the defaults, or merges them into the
  // options it already has, keeping its place.
  void place(QWidget* widget, const Pack& options);
  const Options* options_of(const QWidget* widget) const;
  void keep_size(QSize size);
  // Whether the children were not placed at the last geometry given (see setGeometry).
  bool stale() const { return stale_; }

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  struct Entry {
    QLayoutItem* item;
    Options opt;
  };
  qsizetype index_of(const QWidget* widget) const;  // -1 when not placed here
  QSize compute_size_hint() const;
  int compute_height_for_width(int width) const;

  QList<Entry> entries_;
  QSet<const QWidget*> placed_;  // the widgets of entries_, for a quick "placed before?"
  bool propagate_ = true;
  bool stale_ = false;
  QSize kept_;
  // One layout pass asks the same questions many times, from every level of
  // nesting; the answers hold until the layout is invalidated (as in QBoxLayout).
  // Qt asks at the hinted width as well as at the real one, hence a few entries.
  struct HeightAt {
    int width = -1, height = -1;
  };
  mutable QSize hint_cache_;
  mutable int has_hfw_ = -1;  // -1: not known yet
  mutable HeightAt hfw_cache_[4];
  mutable int hfw_next_ = 0;
};

// The packing layout of `container`, made when it has none yet.
PackLayout* packer(QWidget* container);

// A plain container: its background from the palette, an optional 1-pixel border
// drawn inside its edge, children packed inside the border.
class Box final : public QWidget {
 public:
  Box(const QColor& background, const QColor& border, QWidget* parent);
  QColor border() const { return border_; }
  // Draws the focus ring in place of the border (a bordered box only), for the
  // widget inside that has the keyboard focus.
  void show_ring(bool on);
  bool ring_shown() const { return ring_; }
  // What the children ask for, each wrapped text at its own wrap length. Qt would
  // ask the packer again for the height at that width, a second layout of every
  // wrapped text at a width that no child really gets.
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor border_;
  bool ring_ = false;
};

// The focus ring: INK, which stands out from the ground that the kit's widgets
// stand on (15.6:1 on GROUND, 16.9:1 on CARD_2, 10.6:1 on CARD, 4.4:1 on BLUE).
inline constexpr std::string_view FOCUS_RING = theme::INK;
// Paints the ring, two pixels wide, along the inside of `area`; `lined` adds a
// 1-pixel GROUND line inside it, so that on a filled button the ring meets GROUND
// on both sides whatever the fill (on CYAN, a hovered primary button, INK alone
// would reach 2.9:1).
void draw_focus_ring(QPainter& p, const QRect& area, bool lined = false);

// A label of plain text (never rich text, never a shortcut marker). With a wrap
// length it breaks its text beyond that width, or beyond its own width when it is
// narrower, between words where possible and inside a word only when one word
// alone is too wide.
class Label final : public QLabel {
 public:
  Label(const QString& text, int wrap_length, QWidget* parent);
  int wrap_length() const { return wrap_; }
  // Lets the mouse select the text, Ctrl+C copy it while the label has the focus
  // (a click gives it), and a context menu copy it or offer `extra` actions.
  void make_selectable(std::vector<MenuAction> extra);
  QString selected_text() const;
  void select(int from, int to);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // QLabel recomputes its size policy on every change of text or font; the answer
  // here does not depend on it.
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Where the text is drawn: its top-left corner and the width it is broken at.
  QPointF text_origin() const;
  int text_width() const;
  // The position in the text under `at`, in the label's coordinates.
  int position_at(QPointF at) const;
  bool selectable_ = false;
  int anchor_ = 0, cursor_ = 0;  // the selection, from anchor to cursor
  std::vector<MenuAction> extra_;
  // The size of the text broken at `width`. A layout pass asks at the wrap length
  // (the size hint) and at the width the label really gets, often many times
  // over, so the answers for a few widths are kept until the text or font changes.
  QSize text_size(int width) const;
  // QLabel measures a text that it does not wrap three times over (size hint,
  // minimum width and one-line height), all alike for such a text; measured once
  // here, and kept. Labels given a margin, indent, frame, picture or buddy, and
  // empty ones, are left to QLabel.
  bool plain_look() const;
  QSize plain_size() const;
  // Forgets every size kept when the text or font has changed.
  void keep_current() const;
  int wrap_;
  struct SizeAt {
    int width = -1;
    QSize size;
  };
  mutable QString cached_text_;
  mutable QFont cached_font_;
  mutable SizeAt sizes_[4];
  mutable int next_size_ = 0;
  mutable QSize plain_;  // invalid until measured
};

// The window of an App. Closing it drops the completions of jobs still running.
class RootWindow final : public QWidget {
 public:
  std::function<void()> on_close;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

// Makes the program's window read as a frame and described containers as groups
// to assistive technologies; once for the program, from the first App on.
void install_accessible_faces();
// The property that marks a container named by ui::describe.
inline constexpr const char* DESCRIBED = "quendry-described";
// The property under which a finding row keeps what "Copy finding" copies, for
// its list to find from the keyboard.
inline constexpr const char* COPY_TEXT = "quendry-copy-text";
// The property that marks the status line of an App.
inline constexpr const char* STATUS_LINE = "quendry-status-line";

// Gives `window` the first size `first` and the minimum size `least`, each made
// smaller where it would not fit in the available area of the window's screen
// (in device-independent pixels, so a scaled desktop gets a smaller window).
void fit_to_screen(QWidget* window, QSize first, QSize least);

// The palette and the style that every part Qt draws from the palette takes:
// the file dialog, menus, tool tips and popups.
QPalette kit_palette();
QStyle* kit_style();

// The text of the HTML `html` as a text box shows it: tags gone, the content of
// head, script and style left out, character references read, white space as a
// browser collapses it, and a line end where a line break or a block ends.
QString text_of_html(const QString& html);

// Sends every per-user setting of Qt's (the file dialog's history) nowhere.
void keep_no_settings();

}  // namespace quenbase::ui::detail
