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
         "Keys: Ctrl+Return analyses, Ctrl+S saves the report, Ctrl+O opens a file.\n"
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
  QObject::connect(text->document(), &QTextDocument::contentsChanged, app.root, [this] { show_title(); });
  // The box has the focus from the start: the user's first key, a paste, goes there.
  text->setFocus(Qt::OtherFocusReason);
  app.say("Paste an email and press Analyse.");
}

void Analyser::show_title() {
  const bool named = !opened_name_.empty() && !text->document()->isEmpty();
  const QString title = QString::fromStdString(named ? opened_name_ + " \u2014 " + std::string(TITLE)
                                                     : std::string(TITLE));
  if (app.root->windowTitle() != title) app.root->setWindowTitle(title);
}

void Analyser::fit_columns() {
  QWidget* buttons = go->parentWidget();
  QWidget* frame = text->parentWidget();
  // The box's frame around 30 digit widths: its margins, border and scroll bar.
  const int box = text->fontMetrics().horizontalAdvance(QString(LEAST_COLUMNS, QLatin1Char('0'))) +
                  (text->width() - text->viewport()->width()) + (frame->width() - text->width());
  const int left = std::max(buttons->sizeHint().width(), box);
  const int width = std::clamp(app.body->width() - COLUMN_GAP - left, 0, RIGHT_WIDTH);
  if (right_->sizeHint().width() != width) ui::keep_size(right_, width, 0);
}

Analyser::~Analyser() {
  if (cursor_) QApplication::restoreOverrideCursor();
}

std::chrono::milliseconds Analyser::default_time_limit(std::size_t bytes) {
  return std::chrono::seconds(20) + std::chrono::milliseconds(bytes / 2048);  // 20 s and 0.5 s a MB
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
      if (link_ && link_->pump_out()) writable_->setEnabled(false);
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
  timed_out_ = could_not_start_ = false;
  asked_job_ = ++job_;
  go->setEnabled(false);  // nothing starts a second request meanwhile
  doing_ = std::move(doing);
  started_ = std::chrono::steady_clock::now();
  progress_->start(SHOW_WORKING);
}

void Analyser::ask(worker::Request request, std::size_t bytes, std::function<void(std::optional<worker::Reply>)> done) {
  waiting_ = std::move(done);
  if (!worker()) {
    could_not_start_ = true;
    finish(std::nullopt);
    return;
  }
  allowed_ = time_limit(bytes);
  limit_->start(allowed_);
  link_->send(std::move(request));
  if (!link_->pump_out()) writable_->setEnabled(true);
}

void Analyser::take_reply() {
  if (!link_) return;
  std::optional<worker::Reply> reply;
  const bool alive = link_->pump_in(reply);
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
    const std::string after = std::to_string(std::chrono::ceil<std::chrono::seconds>(allowed_).count());
    return name.empty() ? "The analysis was stopped after " + after + " s: this message took too long." + kept
                        : "Could not open " + name + ": reading it took too long and was stopped after " + after +
                              " s." + kept;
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
  ui::pack(ui::button(buttons, "Clear", [this] { clear(); }), {.side = Side::left, .padx = 8});
  save = ui::pack(ui::button(buttons, "Save report", [this] { export_(); }), {.side = Side::left});
  save->setEnabled(false);
  ui::pack(buttons, {.side = Side::bottom, .fill = Fill::x, .pady = 10});
  // The mailbox bar, over the box; made after the buttons, so that Tab meets it
  // after them. Hidden, it takes no room: the window looks as without it.
  mailbox_ = ui::container(left, theme::GROUND);
  ui::describe(mailbox_, "Mailbox");
  mailbox_place_ = ui::pack(ui::label(mailbox_, "", theme::INK_2, theme::FONT_SUB), {.side = Side::left});
  previous_ = ui::pack(ui::button(mailbox_, "Previous", [this] { previous_message(); }),
                       {.side = Side::left, .padx = {12, 8}});
  previous_->setAccessibleName(QStringLiteral("Previous message"));
  next_ = ui::pack(ui::button(mailbox_, "Next", [this] { next_message(); }), {.side = Side::left});
  next_->setAccessibleName(QStringLiteral("Next message"));
  ui::pack(mailbox_, {.fill = Fill::x, .pady = {0, 6}});
  mailbox_->hide();
  ui::pack(frame, {.fill = Fill::both, .expand = true});

  // The right column keeps its width whatever its rows ask for.
  QWidget* right = ui::container(app.body, theme::GROUND);
  right_ = right;
  ui::keep_size(right, RIGHT_WIDTH, 0);
  ui::pack(right, {.side = Side::left, .fill = Fill::both, .expand = false, .padx = {COLUMN_GAP, 0}});
  app.body->installEventFilter(new OnResize([this] { fit_columns(); }, app.body));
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
}

void Analyser::take_files() {
  auto open_first = [this](const std::vector<std::string>& paths) {
    if (!paths.empty()) open(paths.front());
  };
  ui::take_files(app.root, open_first);
  ui::take_files(text, open_first);
}

void Analyser::forget_result() {
  list.clear();
  ui::clear(verdict);
  save->setEnabled(false);
  result.reset();
}

void Analyser::clear() {
  ++job_;  // a reply still to come belongs to what was cleared
  // One edit of the document, not a reset: Ctrl+Z brings the message back, should
  // Clear have been pressed by mistake. The undo history lives in memory only.
  QTextCursor all(text->document());
  all.select(QTextCursor::Document);
  all.removeSelectedText();
  full_text_.reset();
  forget_result();
  opened_name_.clear();
  mailbox_count_ = 0;
  show_mailbox();
  show_title();
  app.say("Cleared. Nothing was kept.");
}

void Analyser::next_message() {
  if (mailbox_count_ > 1 && mailbox_index_ + 1 < mailbox_count_) open(mailbox_path_, mailbox_index_ + 1);
}

void Analyser::previous_message() {
  if (mailbox_count_ > 1 && mailbox_index_ > 0) open(mailbox_path_, mailbox_index_ - 1);
}

void Analyser::show_mailbox() {
  const bool shown = mailbox_count_ > 1;
  if (shown) {
    const QString place = QStringLiteral("Message %1 of %2 in %3")
                              .arg(mailbox_index_ + 1)
                              .arg(mailbox_count_)
                              .arg(QString::fromStdString(opened_name_));
    mailbox_place_->setText(place);
    mailbox_place_->setAccessibleName(place);
    previous_->setEnabled(mailbox_index_ > 0);
    next_->setEnabled(mailbox_index_ + 1 < mailbox_count_);
  }
  // The focus on a button that is disabled now moves to the other one.
  if (QWidget* focused = QApplication::focusWidget(); focused && !focused->isEnabled())
    (focused == previous_ ? next_ : previous_)->setFocus(Qt::OtherFocusReason);
  mailbox_->setVisible(shown);
}

void Analyser::open(const std::string& path, std::size_t index) {
  if (busy_) return;
  begin("Opening " + name_of(path));
  // The file is read on a thread of its own, the rebuilding of its message done by
  // the worker: the window goes on drawing for either.
  using Bytes = std::variant<std::string, worker::OpenFailed>;
  app.work([path] { return file_bytes(path); }, [this, path, index](std::optional<Bytes> got, std::exception_ptr) {
    auto reply_to = [this, path, index](std::optional<worker::Reply> reply) { opened(path, index, std::move(reply)); };
    if (job_ != asked_job_) {
      finish(std::nullopt);  // cleared meanwhile
    } else if (!got || std::holds_alternative<worker::OpenFailed>(*got)) {
      waiting_ = reply_to;
      finish(worker::Reply{got ? std::get<worker::OpenFailed>(*got) : worker::OpenFailed{"the file could not be read"}});
    } else {
      std::string bytes = std::move(std::get<std::string>(*got));
      const std::size_t size = bytes.size();
      ask(worker::OpenRequest{std::move(bytes), index}, size, reply_to);
    }
  });
}

void Analyser::opened(const std::string& path, std::size_t index, std::optional<worker::Reply> reply) {
  if (!reply) {
    app.say(stopped(name_of(path)), theme::BAD);
    return;
  }
  if (auto* failed = std::get_if<worker::OpenFailed>(&*reply)) {
    app.say("Could not open " + name_of(path) + ": " + failed->reason, theme::BAD);
    return;
  }
  auto* message = std::get_if<worker::OpenReply>(&*reply);
  if (!message) {
    const bool memory = std::holds_alternative<worker::OutOfMemory>(*reply);
    app.say("Could not open " + name_of(path) + ": " +
                (memory ? "it needs more memory than the sealed reader may use." : "the sealed reader failed on it.") +
                " Nothing else was affected.",
            theme::BAD);
    return;
  }
  // One edit of the document, so that a single undo brings back what was there.
  QTextCursor all(text->document());
  all.beginEditBlock();
  all.select(QTextCursor::Document);
  all.insertText(QString::fromStdString(message->shown ? *message->shown : message->text));
  all.endEditBlock();
  text->moveCursor(QTextCursor::Start);
  forget_result();
  opened_name_ = QFile::decodeName(QByteArray::fromStdString(name_of(path))).toStdString();
  show_title();
  const bool mailbox = message->format == quenbase::msgfile::Format::mbox && message->messages > 1;
  mailbox_path_ = mailbox ? path : std::string();
  mailbox_index_ = mailbox ? index : 0;
  mailbox_count_ = mailbox ? static_cast<std::size_t>(message->messages) : 0;
  show_mailbox();
  std::string status = opened_words(path, message->format, message->messages, index);
  if (message->shown) {
    status += " The box shows it shortened; Analyse reads all " + quenbase::text::size_in_words(message->text.size()) + ".";
    full_text_ = std::move(message->text);
    full_revision_ = text->document()->revision();
  } else {
    full_text_.reset();
  }
  app.say(status, theme::GOOD);
}

void Analyser::open_chosen() {
  if (busy_) return;
  const std::string path = ui::open_dialog(OPEN_FILTERS, &app);
  if (!path.empty()) open(path);
}

void Analyser::analyse() {
  if (busy_) return;
  // A message shown folded is analysed whole while the box still holds the fold.
  const bool whole = full_text_ && text->document()->revision() == full_revision_;
  std::string raw = whole ? *full_text_ : content_of(*text);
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
    analysed(std::move(reply));
    return;
  }
  const std::size_t size = raw.size();
  begin("Analysing the message");
  ask(worker::AnalyseRequest{std::move(raw)}, size,
      [this](std::optional<worker::Reply> reply) { analysed(std::move(reply)); });
}

void Analyser::analysed(std::optional<worker::Reply> reply) {
  // The card and the rows of the earlier result go now, whatever came, and not at
  // the press: a quick analysis then draws the window once, not twice.
  list.clear();
  ui::clear(verdict);
  if (!reply) {
    app.say(stopped(""), theme::BAD);
    return;
  }
  if (auto* rejected = std::get_if<worker::Rejected>(&*reply)) {
    app.say(rejected->message, theme::BAD);
    return;
  }
  auto* done = std::get_if<worker::AnalyseReply>(&*reply);
  if (!done) {
    // The earlier result and Save report stay as they were.
    app.say(std::holds_alternative<worker::OutOfMemory>(*reply)
                ? "The analysis was stopped: this message needs more memory than the sealed analyser may use. "
                  "Nothing else was affected."
                : "The analysis of this message failed. Nothing else was affected.",
            theme::BAD);
    return;
  }
  result = std::move(done->result);
  // Enabled before the result is painted, whose status line redraws the window at
  // once: the button's new look is drawn in the same pass.
  save->setEnabled(true);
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

  // Made after the list, the card would come after it in the Tab order.
  QWidget::setTabOrder(save, card);

  app.say(std::to_string(r.findings.size()) + " signal(s) found. Nothing was uploaded or saved.", colour);
}

void Analyser::export_() {
  if (!result) return;
  const std::string path = ui::save_dialog(default_report_name(), "PDF", &app);
  if (path.empty()) return;
  try {
    report(*result).save(path);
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
