// The monospaced text box of the kit and its frame: a plain-text editor that draws
// its own cursor and focus ring, pastes only what the clipboard really holds, and
// hands dropped or pasted files to its program instead of their addresses.
#include "detail_p.hpp"
#include "files_p.hpp"
#include "focus_p.hpp"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quenbase::ui {

namespace detail {

QString text_of_html(const QString& html) {
  // One pass, no nesting kept: the clipboard's HTML is the message the user does
  // not trust, so it is neither handed to a full parser (Qt's would look for the
  // images it names) nor read in more than one pass over it.
  static const QSet<QString> HIDDEN = {QStringLiteral("head"), QStringLiteral("script"), QStringLiteral("style"),
                                       QStringLiteral("title")};
  // Blocks that stand apart by an empty line, and those that only start a line.
  static const QSet<QString> PARAGRAPHS = {
      QStringLiteral("p"),  QStringLiteral("h1"), QStringLiteral("h2"),    QStringLiteral("h3"),
      QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"),    QStringLiteral("table"),
      QStringLiteral("blockquote"), QStringLiteral("pre"), QStringLiteral("hr"), QStringLiteral("ul"),
      QStringLiteral("ol")};
  static const QSet<QString> LINES = {QStringLiteral("div"), QStringLiteral("tr"),      QStringLiteral("li"),
                                      QStringLiteral("dt"),  QStringLiteral("dd"),      QStringLiteral("section"),
                                      QStringLiteral("article")};
  static const QHash<QString, QChar> NAMED = {{QStringLiteral("amp"), u'&'},  {QStringLiteral("lt"), u'<'},
                                              {QStringLiteral("gt"), u'>'},   {QStringLiteral("quot"), u'"'},
                                              {QStringLiteral("apos"), u'\''}, {QStringLiteral("nbsp"), QChar(0xA0)}};
  QString out;
  out.reserve(html.size());
  const qsizetype n = html.size();
  bool blank = false;  // a run of white space waits to be written as one blank
  // Ends the line, and with `apart` leaves an empty line after it.
  auto line_end = [&out, &blank](bool apart) {
    blank = false;
    while (out.endsWith(u' ')) out.chop(1);
    if (out.isEmpty()) return;
    if (!out.endsWith(u'\n')) out += u'\n';
    if (apart && !out.endsWith(QStringLiteral("\n\n"))) out += u'\n';
  };
  QString hidden;  // the element whose content is being passed over
  for (qsizetype i = 0; i < n;) {
    const QChar c = html[i];
    if (c == u'<') {
      if (html.mid(i, 4) == QStringLiteral("<!--")) {
        const qsizetype end = html.indexOf(QStringLiteral("-->"), i + 4);
        i = end < 0 ? n : end + 3;
        continue;
      }
      qsizetype j = i + 1;
      const bool closing = j < n && html[j] == u'/';
      if (closing) ++j;
      const qsizetype name_start = j;
      while (j < n && (html[j].isLetterOrNumber())) ++j;
      const QString name = html.mid(name_start, j - name_start).toLower();
      if (name.isEmpty() && !closing && !(j < n && (html[j] == u'!' || html[j] == u'?'))) {
        // A "<" that opens no tag is text.
        if (hidden.isEmpty()) {
          if (blank && !out.isEmpty() && !out.endsWith(u'\n')) out += u' ';
          blank = false;
          out += c;
        }
        ++i;
        continue;
      }
      // The tag ends at the first ">" outside quotes.
      QChar quote;
      while (j < n && (html[j] != u'>' || !quote.isNull())) {
        if (!quote.isNull() && html[j] == quote)
          quote = QChar();
        else if (quote.isNull() && (html[j] == u'"' || html[j] == u'\''))
          quote = html[j];
        ++j;
      }
      i = j < n ? j + 1 : n;
      if (!hidden.isEmpty()) {
        if (closing && name == hidden) hidden.clear();
        continue;
      }
      if (!closing && HIDDEN.contains(name)) {
        hidden = name;
      } else if (name == QStringLiteral("br")) {
        blank = false;
        while (out.endsWith(u' ')) out.chop(1);
        out += u'\n';
      } else if (PARAGRAPHS.contains(name) || LINES.contains(name)) {
        line_end(PARAGRAPHS.contains(name));
      } else if (name == QStringLiteral("td") || name == QStringLiteral("th")) {
        if (closing) blank = true;
      }
      continue;
    }
    ++i;
    if (!hidden.isEmpty()) continue;
    if (c.isSpace() && c != QChar(0xA0)) {
      blank = true;
      continue;
    }
    if (blank && !out.isEmpty() && !out.endsWith(u'\n')) out += u' ';
    blank = false;
    if (c != u'&') {
      out += c;
      continue;
    }
    // A character reference: named (the few that text uses) or numbered; anything
    // else stays as written.
    const qsizetype semi = html.indexOf(u';', i);
    if (semi < 0 || semi - i > 10) {
      out += c;
      continue;
    }
    const QString ref = html.mid(i, semi - i);
    char32_t code = 0;
    bool ok = false;
    if (ref.startsWith(u'#')) {
      const bool hex = ref.size() > 1 && (ref[1] == u'x' || ref[1] == u'X');
      code = ref.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
      ok = ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    } else if (const auto named = NAMED.find(ref); named != NAMED.end()) {
      code = named->unicode();
      ok = true;
    }
    if (!ok) {
      out += c;
      continue;
    }
    out += QString::fromUcs4(&code, 1);
    i = semi + 1;
  }
  while (out.endsWith(u' ') || out.endsWith(u'\n')) out.chop(1);
  return out;
}

namespace {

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
    if (take_files && (!files_only(*source).empty() || web_addresses_only(*source))) return true;
    if (html_alone(*source)) return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (!canInsertFromMimeData(source)) return;
    if (take_files) {
      std::vector<std::string> files = files_only(*source);
      if (!files.empty() || web_addresses_only(*source)) {
        // The drop's or paste's own handling is over before the files are read.
        QTimer::singleShot(0, this, [this, files = std::move(files)] {
          if (take_files) take_files(files);
        });
        return;
      }
    }
    if (html_alone(*source)) {
      insertPlainText(text_of_html(source->html()));
      return;
    }
    QPlainTextEdit::insertFromMimeData(source);
  }
  // Files dragged over the box mark the window as a drag over any other part does.
  void dragEnterEvent(QDragEnterEvent* event) override {
    QPlainTextEdit::dragEnterEvent(event);
    if (take_files) mark_drop(window(), event->mimeData() && !files_only(*event->mimeData()).empty());
  }
  void dragLeaveEvent(QDragLeaveEvent* event) override {
    QPlainTextEdit::dragLeaveEvent(event);
    mark_drop(window(), false);
  }
  void dropEvent(QDropEvent* event) override {
    mark_drop(window(), false);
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
  // HTML with no plain text beside it, as some programs copy a part of a page.
  static bool html_alone(const QMimeData& source) {
    return source.hasHtml() && !(source.hasText() && !source.text().isEmpty());
  }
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

}  // namespace

bool text_box_takes_files(QWidget* target, FilesTaken& open) {
  auto* box = dynamic_cast<TextBox*>(target);
  if (!box) return false;
  box->take_files = std::move(open);
  return true;
}

}  // namespace detail

using namespace detail;

std::pair<QWidget*, QPlainTextEdit*> mono_box(QWidget* parent, int height, std::string_view wrap) {
  QWidget* frame = container(parent, theme::CARD_2, theme::LINE);
  auto* text = make<TextBox>(frame, height);
  text->setFont(font(theme::MONO));
  text->setFrameShape(QFrame::NoFrame);
  text->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: none; }")
                          .arg(qs(theme::CARD_2), qs(theme::INK_2)));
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

}  // namespace quenbase::ui
