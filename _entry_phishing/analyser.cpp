#include "_entry_phishing/analyser.hpp"

#include "_entry_phishing/fold.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "quenbase/phishing/report.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/quenbase.hpp"
#include "quenbase/text.hpp"

#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSizePolicy>
#include <QStandardPaths>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

namespace entry_phishing {

namespace theme = quenbase::theme;
namespace ui = quenbase::ui;
using quenbase::phishing::AnalysisResult;
using quenbase::phishing::InputError;
using quenbase::phishing::default_report_name;
using quenbase::phishing::report;
using ui::Fill;
using ui::Side;

namespace {

constexpr std::string_view TAGLINE =
    "Paste the message \u2014 headers too, if you can get them. Nothing leaves this machine.";
constexpr std::string_view HINT =
    "In most clients: More \u2192 Show original, or File \u2192 Properties \u2192 Internet headers. "
    "Without headers this still works, but the strongest checks need them.";
constexpr std::string_view NO_HEADERS =
    "No headers found \u2014 paste the original message for the sender and authentication checks.";
constexpr std::string_view STALE =
    "The message has changed since this result; press Analyse again";
constexpr std::string_view CLEARED = "Cleared. Nothing was kept.";

// Card texts wrap here; the card's inner area is 480 - 2 * 16 - 2 px wide.
constexpr int CARD_WRAP = 430;

// The whole content of the text box, as pasted. QTextDocument::toPlainText would
// turn no-break spaces into blanks and line separators into line ends, which the
// analysis treats differently; the raw text differs from the paste only in its
// block separators.
std::string content_of(const QPlainTextEdit& box) {
  QString raw = box.document()->toRawText();
  raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return raw.toStdString();
}

constexpr std::string_view TITLE = "Quendry Phishing Analyser";
// The right column's width where the screen has room for it, and the gap before it.
constexpr int RIGHT_WIDTH = 480;
constexpr int COLUMN_GAP = 16;
// The fewest characters of a line that the message box keeps on a small screen.
constexpr int LEAST_COLUMNS = 30;

// Calls `action` whenever the watched widget changes size.
class OnResize final : public QObject {
 public:
  OnResize(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) action_();
    return false;
  }

 private:
  std::function<void()> action_;
};

// Calls `refuse` for a key that would edit the watched box while `busy` says it
// must not change: the box, read-only then, drops the key itself.
class EditsWhileBusy final : public QObject {
 public:
  EditsWhileBusy(std::function<bool()> busy, std::function<void()> refuse, QObject* parent)
      : QObject(parent), busy_(std::move(busy)), refuse_(std::move(refuse)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || !busy_()) return false;
    const auto* key = static_cast<QKeyEvent*>(e);
    const bool edits = (!key->text().isEmpty() && key->text().front().isPrint()) || key->matches(QKeySequence::Paste) ||
                       key->matches(QKeySequence::Cut) || key->key() == Qt::Key_Backspace ||
                       key->key() == Qt::Key_Delete || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (edits) refuse_();
    return false;
  }

 private:
  std::function<bool()> busy_;
  std::function<void()> refuse_;
};

// What the open dialog offers, in this order.
const std::vector<std::pair<std::string, std::string>> OPEN_FILTERS = {
    {"Email messages", "*.eml *.msg *.mbox *.txt"},
    {"All files", "*"},
};

// Past this long a request shows in the status line and with a busy pointer; a
// quicker one changes nothing on screen but its result.
constexpr std::chrono::milliseconds SHOW_WORKING{200};

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string opened_words(const std::string& path, quenbase::msgfile::Format format, std::uint64_t messages,
                         std::size_t index = 0) {
  const std::string name = name_of(path);
  if (format == quenbase::msgfile::Format::mbox && messages > 1) {
    if (index == 0)
      return "Opened the first of " + std::to_string(messages) + " messages in " + name + " \u2014 press Analyse.";
    return "Opened message " + std::to_string(index + 1) + " of " + std::to_string(messages) + " in " + name +
           " \u2014 press Analyse.";
  }
  return "Opened " + name + " \u2014 press Analyse.";
}

// The bytes of the file at `path`, read in this process (the window's only reading
// of a message file), or the reason they cannot be had, as the worker would say it.
std::variant<std::string, worker::OpenFailed> file_bytes(const std::string& path) {
  std::string bytes;
  try {
    quenbase::msgfile::read_file(path, bytes, MAX_OPEN_BYTES);
  } catch (const quenbase::msgfile::FolderError&) {
    // In the words of the other things that are no message file.
    return worker::OpenFailed{"a folder, not a file"};
  } catch (const quenbase::msgfile::OpenError& e) {
    return worker::OpenFailed{e.what()};
  }
  return bytes;
}

}  // namespace

std::string opened_status(const std::string& path, const quenbase::msgfile::Opened& opened, std::size_t index) {
  return opened_words(path, opened.format, opened.messages, index);
}

CommandLine read_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  if (argc > 2 || !argv[1] || !*argv[1]) return {.usable = false, .file = {}};
  const std::string given = argv[1];
  if (given == "--help" || given == "-h") return {.usable = true, .file = {}, .asks = CommandLine::Asks::help};
  if (given == "--version") return {.usable = true, .file = {}, .asks = CommandLine::Asks::version};
  // "--" and other options are no file names; a file whose name starts with "-" is
  // named as ./-name.
  if (given.starts_with("-")) return {.usable = false, .file = {}};
  if (given.starts_with("file:")) {
    const QUrl url(QString::fromStdString(given));
    if (!url.isLocalFile()) return {.usable = false, .file = {}};
    return {.usable = true, .file = ui::local_path(url)};
  }
  return {.usable = true, .file = given};
}

std::string help_text() {
  return "usage: phishing-analyser [FILE]\n"
         "       phishing-analyser --help | --version\n"
         "\n"
         "Opens the Quendry Phishing Analyser window. Paste a message you do not trust,\n"
         "or open its saved file, and press Analyse; nothing leaves this computer.\n"
         "\n"
         "  FILE       a saved message (.eml or any text file, Outlook .msg, or an mbox\n"
         "             mail folder) to open into the box, not yet analysed\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n"
         "\n"
         "Keys: Ctrl+Return analyses, Ctrl+S saves the report, Ctrl+O opens a file,\n"
         "Escape stops an analysis or an open.\n"
         "Exit status: 0 when the window is closed (or after --help and --version),\n"
         "1 when no display is there to show the window on, 2 for a wrong command line.\n";
}

std::string version_text() { return "phishing-analyser " + std::string(quenbase::VERSION) + "\n"; }

std::string_view verdict_colour(std::string_view verdict) {
  return theme::lookup(VERDICT_COLOUR, verdict).value_or(theme::INK_2);
}

Analyser::Analyser()
    : app("Phishing Analyser", TAGLINE, 1060, 800),  // default icon
      list(build()) {
  bind_keys();
  take_files();
  progress_ = new QTimer(app.root);
  QObject::connect(progress_, &QTimer::timeout, app.root, [this] { show_progress(); });
  limit_ = new QTimer(app.root);
  limit_->setSingleShot(true);
  QObject::connect(limit_, &QTimer::timeout, app.root, [this] {
    timed_out_ = true;
    if (link_) link_->kill();
  });
  // Started now and not waited for: it readies itself while the user pastes.
  worker();
  QObject::connect(text->document(), &QTextDocument::contentsChanged, app.root, [this] {
    ++box_version_;
    follow_text();
  });
  // Typing into the box while a request reads it is told why nothing happens.
  text->installEventFilter(new EditsWhileBusy([this] { return busy_; }, [this] { refuse_while_busy(); }, text));
  // The box has the focus from the start: the user's first key, a paste, goes there.
  text->setFocus(Qt::OtherFocusReason);
  app.say("Paste an email and press Analyse.");
}

Analyser::TextMark Analyser::box_mark() {
  if (marked_version_ != box_version_) {
    // The length is had at once; the hash, a pass over the text, only where the
    // length matches the text asked about (see box_holds).
    marked_ = {text->document()->characterCount(), 0};
    marked_.hash = qHash(text->document()->toRawText());
    marked_version_ = box_version_;
  }
  return marked_;
}

bool Analyser::box_holds(const TextMark& mark) {
  if (mark.length != text->document()->characterCount()) return false;
  return box_mark() == mark;
}

bool Analyser::showing_file() { return file_ && box_holds(file_->shown); }

bool Analyser::result_is_current() { return result && box_holds(result_text_); }

void Analyser::follow_text() {
  show_title();
  show_mailbox();
  if (cleared_ && box_holds(cleared_->text)) {
    // Clear taken back: the window as it was before it.
    Cleared was = std::move(*cleared_);
    cleared_.reset();
    const bool status_kept = app.said() == CLEARED;
    if (!result && was.result) {
      result = std::move(was.result);
      result_text_ = was.result_text;
      paint(*result);
    }
    if (status_kept && was.status.size() == 1)
      app.say(was.status.front().text, was.status.front().colour);
    else if (status_kept)
      app.say(was.status);
  }
  const bool current = result_is_current();
  stale_->setVisible(result && !current);
  save->setEnabled(current);
}

void Analyser::show_title() {
  const bool named = showing_file() && !text->document()->isEmpty();
  const QString title = QString::fromStdString(named ? file_->name + " \u2014 " + std::string(TITLE)
                                                     : std::string(TITLE));
  if (app.root->windowTitle() != title) app.root->setWindowTitle(title);
}

void Analyser::fit_columns() {
  QWidget* buttons = go->parentWidget();
  QWidget* frame = text->parentWidget();
  // The box's frame around 30 digit widths: its margins, border and scroll bar.
  const int box = text->fontMetrics().horizontalAdvance(QString(LEAST_COLUMNS, QLatin1Char('0'))) +
                  (text->width() - text->viewport()->width()) + (frame->width() - text->width());
  int left = std::max(buttons->sizeHint().width(), box);
  // The mailbox bar's buttons whole beside a few words of its place.
  if (!mailbox_->isHidden())
    left = std::max(left, previous_->sizeHint().width() + next_->sizeHint().width() + 12 + 8 +
                              mailbox_place_->fontMetrics().horizontalAdvance(QStringLiteral("Message 00 of 00 in a\u2026b")));
  const int width = std::clamp(app.body->width() - COLUMN_GAP - left, 0, RIGHT_WIDTH);
  if (right_->sizeHint().width() != width) ui::keep_size(right_, width, 0);
}

Analyser::~Analyser() {
  if (cursor_) QApplication::restoreOverrideCursor();
}

std::chrono::milliseconds Analyser::default_time_limit(Work, std::size_t) {
  // The worker reports as it goes, and before a single long call it says how long
  // that call may keep it quiet, which the watchdog adds (see heard): five seconds
  // of silence beyond what it announced mean it is stuck, whatever the size.
  return SILENCE_LIMIT;
}

worker::Link* Analyser::worker() {
  if (link_ && !link_->alive()) drop_worker();  // died while idle, say killed from outside
  if (!link_) {
    try {
      link_ = std::make_unique<worker::Link>();
    } catch (const std::system_error&) {
      return nullptr;
    }
    readable_ = new QSocketNotifier(link_->reply_fd(), QSocketNotifier::Read, app.root);
    QObject::connect(readable_, &QSocketNotifier::activated, app.root, [this] { take_reply(); });
    writable_ = new QSocketNotifier(link_->request_fd(), QSocketNotifier::Write, app.root);
    writable_->setEnabled(false);
    QObject::connect(writable_, &QSocketNotifier::activated, app.root, [this] {
      if (!link_) return;
      heard();  // room in the pipe: the worker is reading the request
      if (link_->pump_out()) writable_->setEnabled(false);
    });
  }
  return link_.get();
}

void Analyser::drop_worker() {
  // Called from the notifiers' own signals too: they go once the signal is handled.
  readable_->setEnabled(false);
  writable_->setEnabled(false);
  readable_->deleteLater();
  writable_->deleteLater();
  readable_ = writable_ = nullptr;
  link_->kill();
  link_->reap();
  link_.reset();
}

bool Analyser::settle(std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (busy_ && clock.elapsed() < timeout.count()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return !busy_;
}

void Analyser::begin(std::string doing) {
  busy_ = true;
  timed_out_ = could_not_start_ = refused_ = false;
  asked_job_ = ++job_;
  go->setEnabled(false);  // nothing starts a second request meanwhile
  // What the worker reads stays what the result will be shown beside.
  text->setReadOnly(true);
  doing_ = std::move(doing);
  started_ = std::chrono::steady_clock::now();
  progress_->start(SHOW_WORKING);
}

void Analyser::ask(worker::Request request, Work what, std::size_t bytes,
                   std::function<void(std::optional<worker::Reply>)> done) {
  waiting_ = std::move(done);
  if (!worker()) {
    could_not_start_ = true;
    finish(std::nullopt);
    return;
  }
  allowed_ = time_limit(what, bytes);
  heard();
  link_->send(std::move(request));
  if (!link_->pump_out()) writable_->setEnabled(true);
}

void Analyser::heard() {
  if (!busy_ || !waiting_) return;
  silence_ = allowed_ + (link_ ? link_->quiet_allowed() : std::chrono::milliseconds{0});
  limit_->start(silence_);
}

void Analyser::take_reply() {
  if (!link_) return;
  std::optional<worker::Reply> reply;
  const bool alive = link_->pump_in(reply);
  if (alive) heard();  // a part of a reply or a report of progress
  if (reply) {
    finish(std::move(reply));
  } else if (!alive) {
    // A worker that failed a request, or died while none was asked, is done with:
    // the next request starts a fresh one.
    drop_worker();
    if (waiting_) finish(std::nullopt);
  }
}

void Analyser::finish(std::optional<worker::Reply> reply) {
  progress_->stop();
  limit_->stop();
  if (cursor_) QApplication::restoreOverrideCursor();
  cursor_ = false;
  busy_ = false;
  go->setEnabled(true);
  text->setReadOnly(false);
  auto done = std::move(waiting_);
  waiting_ = nullptr;
  if (done && job_ == asked_job_) done(std::move(reply));
}

void Analyser::show_progress() {
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
  if (!cursor_) QApplication::setOverrideCursor(Qt::BusyCursor);
  cursor_ = true;
  std::string line = doing_ + "\u2026";
  if (waited.count() >= 1) line += " " + std::to_string(waited.count()) + " s";
  // Once a command has been refused, the line says why, for as long as it holds.
  if (refused_) line += " \u2014 wait for it, or press Escape to stop it.";
  app.say(line);
  progress_->start(std::chrono::seconds(1));
}

std::string Analyser::stopped(const std::string& name) {
  const std::string kept = " Nothing else was affected.";
  if (could_not_start_) {
    const std::string what = "the sealed process that reads messages could not be started.";
    return name.empty() ? "Nothing was analysed: " + what : "Could not open " + name + ": " + what;
  }
  if (timed_out_) {
    const std::string after = std::to_string(std::chrono::ceil<std::chrono::seconds>(silence_).count());
    return name.empty() ? "The analysis was stopped: the sealed analyser made no progress for " + after + " s." + kept
                        : "Could not open " + name + ": reading it made no progress for " + after +
                              " s and was stopped." + kept;
  }
  return name.empty() ? "The analysis was stopped: this message made the sealed analyser fail." + kept
                      : "Could not open " + name + ": it made the sealed reader fail." + kept;
}

ui::Scroller Analyser::build() {
  app.badge("Offline \u00B7 nothing stored", theme::GOOD);
  result.reset();

  QWidget* left = ui::container(app.body, theme::GROUND);
  // The left column asks for no width of its own and, expanding, takes what the
  // fixed right column leaves. Otherwise the one-line hint (some 800 px) would be
  // served first and squeeze the 480 px column of results to a strip; the hint is
  // cut at the column's edge instead, until the window is made wider.
  QSizePolicy no_width = left->sizePolicy();
  no_width.setHorizontalPolicy(QSizePolicy::Ignored);
  left->setSizePolicy(no_width);
  ui::pack(left, {.side = Side::left, .fill = Fill::both, .expand = true});
  ui::pack(ui::label(left, "The email", theme::INK_2, theme::FONT_B), {.anchor = ui::Anchor::w});
  ui::pack(ui::label(left, HINT, theme::INK_3, theme::FONT_SUB), {.pady = {2, 6}, .anchor = ui::Anchor::w});
  // The button row is placed before the message box, against the bottom: where the
  // window is too short for all of the box, the box gives up lines, not the buttons.
  // The box is made first, so that Tab goes from it to the buttons.
  auto [frame, box] = ui::mono_box(left, 26, "word");
  QWidget* buttons = ui::container(left, theme::GROUND);
  text = box;
  text->setAccessibleName(QStringLiteral("The email"));
  go = ui::pack(ui::button(buttons, "Analyse", [this] { analyse(); }, true), {.side = Side::left});
  clear_ = ui::pack(ui::button(buttons, "Clear", [this] { clear(); }), {.side = Side::left, .padx = 8});
  save = ui::pack(ui::button(buttons, "Save report", [this] { export_(); }), {.side = Side::left});
  save->setEnabled(false);
  ui::pack(buttons, {.side = Side::bottom, .fill = Fill::x, .pady = 10});
  // The mailbox bar, over the box. Hidden, it takes no room: the window looks as
  // without it.
  mailbox_ = ui::container(left, theme::GROUND);
  ui::describe(mailbox_, "Mailbox");
  mailbox_place_ = ui::pack(ui::label(mailbox_, "", theme::INK_2, theme::FONT_SUB), {.side = Side::left});
  // Where the bar is short of room, the place gives up width (the middle of its
  // words), not the buttons; screen readers still hear it whole.
  mailbox_->installEventFilter(new OnResize([this] { fit_mailbox_place(); }, mailbox_));
  previous_ = ui::pack(ui::button(mailbox_, "Previous", [this] { previous_message(); }),
                       {.side = Side::left, .padx = {12, 8}});
  previous_->setAccessibleName(QStringLiteral("Previous message"));
  next_ = ui::pack(ui::button(mailbox_, "Next", [this] { next_message(); }), {.side = Side::left});
  next_->setAccessibleName(QStringLiteral("Next message"));
  ui::pack(mailbox_, {.fill = Fill::x, .pady = {0, 6}});
  mailbox_->hide();
  ui::pack(frame, {.fill = Fill::both, .expand = true});
  // Tab follows the layout from the top: the mailbox bar, the box, the buttons
  // (then the card, see paint, and the findings).
  QWidget* order[] = {previous_, next_, text, go, clear_, save};
  for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  // The right column keeps its width whatever its rows ask for.
  QWidget* right = ui::container(app.body, theme::GROUND);
  right_ = right;
  ui::keep_size(right, RIGHT_WIDTH, 0);
  ui::pack(right, {.side = Side::left, .fill = Fill::both, .expand = false, .padx = {COLUMN_GAP, 0}});
  app.body->installEventFilter(new OnResize([this] { fit_columns(); }, app.body));
  // Over the card while it is for other text than the box holds; hidden, it takes
  // no room.
  stale_ = ui::pack(ui::label(right, STALE, theme::AMBER, theme::FONT_SUB, CARD_WRAP), {.fill = Fill::x, .pady = {0, 8}});
  stale_->hide();
  verdict = ui::pack(ui::container(right, theme::GROUND), {.fill = Fill::x});
  ui::Scroller findings = ui::Scroller(right).pack({.fill = Fill::both, .expand = true, .pady = {10, 0}});
  findings.canvas->setAccessibleName(QStringLiteral("Findings"));
  return findings;
}

void Analyser::bind_keys() {
  auto bind = [this](QKeySequence keys, std::function<void()> command) {
    auto* shortcut = new QShortcut(keys, app.root);
    QObject::connect(shortcut, &QShortcut::activated, app.root, std::move(command));
  };
  // Keypad Enter comes with the keypad modifier, which a key sequence must name.
  for (const QKeyCombination keys : {Qt::ControlModifier | Qt::Key_Return, Qt::ControlModifier | Qt::Key_Enter,
                                     Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Enter})
    bind(QKeySequence(keys), [this] { analyse(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    if (save->isEnabled()) export_();
  });
  bind(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { open_chosen(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { next_message(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { previous_message(); });
  bind(QKeySequence(Qt::Key_Escape), [this] { stop(); });
  // The box takes its own Ctrl+Z; this one is for the focus anywhere else, say on
  // Clear just after it was pressed.
  bind(QKeySequence(QKeySequence::Undo), [this] {
    if (busy_) {
      refuse_while_busy();
      return;
    }
    text->document()->undo();
    text->setFocus(Qt::ShortcutFocusReason);
  });
}

void Analyser::take_files() {
  auto open_first = [this](const std::vector<std::string>& paths) {
    if (paths.empty()) {
      app.say("Only files can be opened: a web address is not fetched.", theme::BAD);
      return;
    }
    open(paths.front(), 0, paths.size() - 1);
  };
  ui::take_files(app.root, open_first);
  ui::take_files(text, open_first);
}

void Analyser::forget_result() {
  list.clear();
  ui::clear(verdict);
  save->setEnabled(false);
  stale_->hide();
  result.reset();
}

void Analyser::clear() {
  if (busy_) stop_quietly();
  // What an undo of the Clear brings back, in memory only, as the undo history is.
  if (!text->document()->isEmpty())
    cleared_ = Cleared{box_mark(), app.said_parts(), std::move(result), result_text_};
  // One edit of the document, not a reset: Ctrl+Z brings the message back, should
  // Clear have been pressed by mistake. The undo history lives in memory only.
  QTextCursor all(text->document());
  all.select(QTextCursor::Document);
  all.removeSelectedText();
  forget_result();
  follow_text();
  app.say(CLEARED);
  // The next key, a paste or an undo, goes to the box.
  text->setFocus(Qt::OtherFocusReason);
}

void Analyser::stop() {
  if (!busy_) return;
  // "Analysing the message" or "Opening NAME", now within a sentence.
  std::string what = doing_;
  if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z') what[0] = static_cast<char>(what[0] - 'A' + 'a');
  stop_quietly();
  app.say("Stopped " + what + ". Nothing else was affected.");
}

void Analyser::stop_quietly() {
  ++job_;  // the reply, should one still come, belongs to nobody
  if (link_) drop_worker();
  finish(std::nullopt);
  worker();  // a fresh one, ready for the next request
}

void Analyser::refuse_while_busy() {
  refused_ = true;
  show_progress();
}

void Analyser::next_message() {
  if (showing_file() && file_->count > 1 && file_->index + 1 < file_->count) open(file_->path, file_->index + 1);
}

void Analyser::previous_message() {
  if (showing_file() && file_->count > 1 && file_->index > 0) open(file_->path, file_->index - 1);
}

void Analyser::fit_mailbox_place() {
  if (!file_) return;
  // "Message 2 of 3 in " stays whole as long as it can; the file's name gives up
  // its middle first.
  const QString place = mailbox_place_->accessibleName();
  const QString name = QString::fromStdString(file_->name);
  const QString lead = place.left(place.size() - name.size());
  const QFontMetrics metrics = mailbox_place_->fontMetrics();
  const int room = std::max(0, mailbox_->width() - previous_->sizeHint().width() - next_->sizeHint().width() - 12 - 8);
  const int for_name = room - metrics.horizontalAdvance(lead);
  const QString shown = for_name >= metrics.horizontalAdvance(QStringLiteral("a\u2026b"))
                            ? lead + metrics.elidedText(name, Qt::ElideMiddle, for_name)
                            : metrics.elidedText(place, Qt::ElideRight, room);
  if (mailbox_place_->text() != shown) mailbox_place_->setText(shown);
}

void Analyser::show_mailbox() {
  const bool shown = showing_file() && file_->count > 1;
  if (shown) {
    const std::size_t index = file_->index, count = file_->count;
    const QString place = QStringLiteral("Message %1 of %2 in %3")
                              .arg(index + 1)
                              .arg(count)
                              .arg(QString::fromStdString(file_->name));
    mailbox_place_->setAccessibleName(place);
    fit_mailbox_place();
    previous_->setEnabled(index > 0);
    next_->setEnabled(index + 1 < count);
  }
  // The focus on a button that is disabled now moves to the other one.
  if (QWidget* focused = QApplication::focusWidget(); focused && !focused->isEnabled())
    (focused == previous_ ? next_ : previous_)->setFocus(Qt::OtherFocusReason);
  if (mailbox_->isHidden() == shown) {
    // The focus on a bar that goes moves to the box below it.
    if (!shown && mailbox_->isAncestorOf(QApplication::focusWidget())) text->setFocus(Qt::OtherFocusReason);
    mailbox_->setVisible(shown);
    fit_columns();
  }
}

void Analyser::open(const std::string& path, std::size_t index, std::size_t left) {
  if (busy_) {
    refuse_while_busy();
    return;
  }
  begin("Opening " + name_of(path));
  // The file is read on a thread of its own, the rebuilding of its message done by
  // the worker: the window goes on drawing for either.
  using Bytes = std::variant<std::string, worker::OpenFailed>;
  app.work([path] { return file_bytes(path); },
           [this, path, index, left, job = asked_job_](std::optional<Bytes> got, std::exception_ptr) {
             // Stopped or cleared meanwhile: the window has moved on.
             if (!busy_ || job != asked_job_ || job != job_) return;
             auto reply_to = [this, path, index, left](std::optional<worker::Reply> reply) {
               opened(path, index, left, std::move(reply));
             };
             if (!got || std::holds_alternative<worker::OpenFailed>(*got)) {
               waiting_ = reply_to;
               finish(worker::Reply{got ? std::get<worker::OpenFailed>(*got)
                                        : worker::OpenFailed{"the file could not be read"}});
             } else {
               std::string bytes = std::move(std::get<std::string>(*got));
               const std::size_t size = bytes.size();
               ask(worker::OpenRequest{std::move(bytes), index}, Work::open, size, reply_to);
             }
           });
}

namespace {

// What the status line adds when files dropped together were left unopened.
std::string left_words(std::size_t left) {
  if (left == 0) return {};
  if (left == 1) return " One file opens at a time: the other one was left.";
  return " One file opens at a time: the other " + std::to_string(left) + " were left.";
}

}  // namespace

void Analyser::opened(const std::string& path, std::size_t index, std::size_t left,
                      std::optional<worker::Reply> reply) {
  const std::string name = name_of(path);
  if (!reply) {
    app.say(stopped(name) + left_words(left), theme::BAD);
    return;
  }
  if (auto* failed = std::get_if<worker::OpenFailed>(&*reply)) {
    app.say("Could not open " + name + ": " + failed->reason + left_words(left), theme::BAD);
    return;
  }
  auto* message = std::get_if<worker::OpenReply>(&*reply);
  if (!message) {
    const bool memory = std::holds_alternative<worker::OutOfMemory>(*reply);
    app.say("Could not open " + name + ": " +
                (memory ? "it needs more memory than the sealed reader may use." : "the sealed reader failed on it.") +
                " Nothing else was affected." + left_words(left),
            theme::BAD);
    return;
  }
  // Known before the text goes in, so that the change of the box finds it.
  const bool mailbox = message->format == quenbase::msgfile::Format::mbox && message->messages > 1;
  std::optional<std::string> full;
  if (message->shown) full = std::move(message->text);
  const std::size_t full_size = full ? full->size() : 0;
  const QString shown = QString::fromStdString(message->shown ? *message->shown : message->text);
  forget_result();
  cleared_.reset();
  file_.reset();
  // One edit of the document, so that a single undo brings back what was there.
  QTextCursor all(text->document());
  all.beginEditBlock();
  all.select(QTextCursor::Document);
  all.insertText(shown);
  all.endEditBlock();
  text->moveCursor(QTextCursor::Start);
  file_ = OpenedFile{.name = QFile::decodeName(QByteArray::fromStdString(name)).toStdString(),
                     .path = path,
                     .shown = box_mark(),
                     .index = mailbox ? index : 0,
                     .count = mailbox ? static_cast<std::size_t>(message->messages) : 0,
                     .full_text = std::move(full)};
  follow_text();
  std::string status = opened_words(path, message->format, message->messages, index);
  if (file_->full_text)
    status += " The box shows it shortened; Analyse reads all " + quenbase::text::size_in_words(full_size) + ".";
  app.say(status + left_words(left), theme::GOOD);
}

void Analyser::open_chosen() {
  if (busy_) {
    refuse_while_busy();
    return;
  }
  const std::string path = ui::open_dialog(OPEN_FILTERS, &app);
  if (!path.empty()) open(path);
}

void Analyser::analyse() {
  if (busy_) {
    refuse_while_busy();
    return;
  }
  const TextMark judged = box_mark();
  // A message shown folded is analysed whole while the box still holds the fold.
  const bool whole = showing_file() && file_->full_text;
  std::string raw = whole ? *file_->full_text : content_of(*text);
  if (engine) {
    worker::Reply reply;
    try {
      reply = worker::AnalyseReply{engine(raw)};
    } catch (const std::bad_alloc&) {
      reply = worker::OutOfMemory{};
    } catch (const InputError& e) {
      reply = worker::Rejected{e.what()};
    } catch (const std::exception& e) {
      reply = worker::Failed{e.what()};
    } catch (...) {
      // An exception escaping a Qt slot would end the program: it is told instead.
      reply = worker::Failed{"an unknown failure"};
    }
    analysed(std::move(reply), judged);
    return;
  }
  const std::size_t size = raw.size();
  begin("Analysing the message");
  ask(worker::AnalyseRequest{std::move(raw)}, Work::analyse, size,
      [this, judged](std::optional<worker::Reply> reply) { analysed(std::move(reply), judged); });
}

void Analyser::analysed(std::optional<worker::Reply> reply, TextMark judged) {
  // Whatever failed, the earlier card and rows stay, and follow_text marks them as
  // made for other text where the box holds other text now.
  auto* done = reply ? std::get_if<worker::AnalyseReply>(&*reply) : nullptr;
  if (!done) {
    if (!reply)
      app.say(stopped(""), theme::BAD);
    else if (auto* rejected = std::get_if<worker::Rejected>(&*reply))
      app.say(rejected->message, theme::BAD);
    else
      app.say(std::holds_alternative<worker::OutOfMemory>(*reply)
                  ? "The analysis was stopped: this message needs more memory than the sealed analyser may use. "
                    "Nothing else was affected."
                  : "The analysis of this message failed. Nothing else was affected.",
              theme::BAD);
    follow_text();
    return;
  }
  // The card and the rows of the earlier result go now, and not at the press: a
  // quick analysis then draws the window once, not twice.
  list.clear();
  ui::clear(verdict);
  cleared_.reset();
  result = std::move(done->result);
  result_text_ = judged;
  // Enabled before the result is painted, whose status line redraws the window at
  // once: the button's new look is drawn in the same pass.
  follow_text();
  paint(*result);
}

void Analyser::paint(const AnalysisResult& r) {
  const std::string_view colour = verdict_colour(r.verdict);

  QWidget* card = ui::container(verdict, theme::CARD, colour);
  ui::describe(card, r.verdict, r.advice);  // before it shows, when screen readers first look
  ui::pack(card, {.fill = Fill::x});
  QWidget* inner = ui::pack(ui::container(card, theme::CARD), {.fill = Fill::x, .padx = 16, .pady = 13});
  ui::pack(ui::label(inner, r.verdict, colour, theme::FONT_H), {.fill = Fill::x});
  ui::pack(ui::label(inner, r.advice, theme::INK_2, theme::FONT_SUB, CARD_WRAP), {.fill = Fill::x, .pady = {5, 0}});
  if (!r.from.empty())
    ui::pack(ui::label(inner, "From: " + r.from, theme::INK_3, theme::MONO_S, CARD_WRAP),
             {.fill = Fill::x, .pady = {8, 0}});
  if (!r.headers_present)
    ui::pack(ui::label(inner, NO_HEADERS, theme::AMBER, theme::FONT_SUB, CARD_WRAP), {.fill = Fill::x, .pady = {8, 0}});
  // The card's texts can be selected and copied, and the card copied whole, one
  // line for each of its texts; it is a Tab stop after Save report (see below).
  std::string card_text = r.verdict + "\n" + r.advice;
  if (!r.from.empty()) card_text += "\nFrom: " + r.from;
  if (!r.headers_present) card_text += "\n" + std::string(NO_HEADERS);
  ui::copyable(card, "Copy verdict", card_text);

  // Rows are made only as they come into view: a paste with a hundred thousand
  // findings costs what the few rows on screen cost.
  // They read the findings where the window holds them (every change of `result`
  // clears the list first), or a copy when another result is painted.
  using Findings = std::vector<quenbase::phishing::Finding>;
  std::shared_ptr<const Findings> findings =
      result && &r == &*result ? std::shared_ptr<const Findings>(std::shared_ptr<void>(), &result->findings)
                               : std::make_shared<const Findings>(r.findings);
  list.rows(findings->size(), [findings](QWidget* slot, std::size_t i) {
    const auto& f = (*findings)[i];
    std::optional<std::string_view> evidence;
    if (f.evidence) evidence = *f.evidence;
    QWidget* row = ui::finding_row(slot, f.sev, f.title, f.detail, std::nullopt, evidence);
    ui::pack(row, {.fill = Fill::x, .pady = {0, 8}});
  });

  // Made after the list, the card would come after it in the Tab order; the list
  // is a Tab stop only while it has rows, and takes its place after the card then.
  QWidget::setTabOrder(save, card);
  QWidget::setTabOrder(card, list.canvas);

  app.say(std::to_string(r.findings.size()) + " signal(s) found. Nothing was uploaded or saved.", colour);
}

void Analyser::export_() {
  // Only the report of the message in the box, and of the result as it was when
  // Save report was pressed.
  if (!result_is_current()) return;
  const AnalysisResult saving = *result;
  const std::string path = ui::save_dialog(default_report_name(), "PDF", &app);
  if (path.empty()) return;
  try {
    report(saving).save(path);
  } catch (const std::exception& e) {
    app.say(std::string("Could not save: ") + e.what(), theme::BAD);
    return;
  }
  const std::string saved = "Saved " + path;
  app.say(saved, theme::GOOD);
  // The save stands whatever happens next; that no program could show the file is
  // said beside it, as a warning, for the user to open it from its folder. The
  // launcher may tell only later: by then another command may own the status line.
  open_file(path, [this, saved, window = QPointer<QWidget>(app.root)] {
    if (!window || app.said() != saved) return;
    app.say({{saved, std::string(theme::GOOD)}, {" \u2014 no program could open it.", std::string(theme::AMBER)}});
  });
}

void Analyser::open_with_desktop(const std::string& path, Unopened unopened) {
  QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
  // The path's own bytes, so that a name that is not UTF-8 reaches the launcher whole.
  url.setPath(QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/")), QUrl::TolerantMode);
  const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (launcher.isEmpty()) {
    if (!QDesktopServices::openUrl(url)) unopened();
    return;
  }
  // Without a parent: a viewer that xdg-open waits on may outlive the window, and
  // closing the window must not end it. The process object goes when it finishes.
  auto* process = new QProcess;
  QObject::connect(process, &QProcess::finished, process,
                   [process, unopened = std::move(unopened)](int code, QProcess::ExitStatus status) {
                     if (status != QProcess::NormalExit || code != 0) unopened();
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) process->deleteLater();
  });
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(launcher, {QString::fromLatin1(url.toEncoded())});
}

}  // namespace entry_phishing
