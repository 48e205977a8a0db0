#include "_entry_phishing/analyser.hpp"

#include "_entry_phishing/fold.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "quenbase/phishing/report.hpp"
#include "quenbase/msgfile.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSizePolicy>
#include <QString>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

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

// What the open dialog offers, in this order.
const std::vector<std::pair<std::string, std::string>> OPEN_FILTERS = {
    {"Email messages", "*.eml *.msg *.mbox *.txt"},
    {"All files", "*"},
};

// Past this long a request shows in the status line and with a busy pointer; a
// quicker one changes nothing on screen but its result.
constexpr std::chrono::milliseconds SHOW_WORKING{200};

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string opened_words(const std::string& path, quenbase::msgfile::Format format, std::uint64_t messages) {
  const std::string name = name_of(path);
  if (format == quenbase::msgfile::Format::mbox && messages > 1)
    return "Opened the first of " + std::to_string(messages) + " messages in " + name + " \u2014 press Analyse.";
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

std::string opened_status(const std::string& path, const quenbase::msgfile::Opened& opened) {
  return opened_words(path, opened.format, opened.messages);
}

CommandLine read_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  if (argc > 2 || !argv[1] || !*argv[1]) return {.usable = false, .file = {}};
  const std::string given = argv[1];
  if (given.starts_with("file:")) {
    const QUrl url(QString::fromStdString(given));
    if (!url.isLocalFile()) return {.usable = false, .file = {}};
    return {.usable = true, .file = url.toLocalFile().toStdString()};
  }
  return {.usable = true, .file = given};
}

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
  app.say("Paste an email and press Analyse.");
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
  ui::pack(frame, {.fill = Fill::both, .expand = true});

  // The right column keeps its width whatever its rows ask for.
  QWidget* right = ui::container(app.body, theme::GROUND);
  ui::keep_size(right, 480, 0);
  ui::pack(right, {.side = Side::left, .fill = Fill::both, .expand = false, .padx = {16, 0}});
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
  text->clear();  // also drops the undo history: nothing of the message stays behind
  full_text_.reset();
  forget_result();
  app.say("Cleared. Nothing was kept.");
}

void Analyser::open(const std::string& path) {
  if (busy_) return;
  begin("Opening " + name_of(path));
  // The file is read on a thread of its own, the rebuilding of its message done by
  // the worker: the window goes on drawing for either.
  using Bytes = std::variant<std::string, worker::OpenFailed>;
  app.work([path] { return file_bytes(path); }, [this, path](std::optional<Bytes> got, std::exception_ptr) {
    auto reply_to = [this, path](std::optional<worker::Reply> reply) { opened(path, std::move(reply)); };
    if (job_ != asked_job_) {
      finish(std::nullopt);  // cleared meanwhile
    } else if (!got || std::holds_alternative<worker::OpenFailed>(*got)) {
      waiting_ = reply_to;
      finish(worker::Reply{got ? std::get<worker::OpenFailed>(*got) : worker::OpenFailed{"the file could not be read"}});
    } else {
      std::string bytes = std::move(std::get<std::string>(*got));
      const std::size_t size = bytes.size();
      ask(worker::OpenRequest{std::move(bytes)}, size, reply_to);
    }
  });
}

void Analyser::opened(const std::string& path, std::optional<worker::Reply> reply) {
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
  std::string status = opened_words(path, message->format, message->messages);
  if (message->shown) {
    status += " The box shows it shortened; Analyse reads all " + size_in_words(message->text.size()) + ".";
    full_text_ = std::move(message->text);
    full_revision_ = text->document()->revision();
  } else {
    full_text_.reset();
  }
  app.say(status, theme::GOOD);
}

void Analyser::open_chosen() {
  if (busy_) return;
  const std::string path = ui::open_dialog(OPEN_FILTERS);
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

  app.say(std::to_string(r.findings.size()) + " signal(s) found. Nothing was uploaded or saved.", colour);
}

void Analyser::export_() {
  if (!result) return;
  const std::string path = ui::save_dialog(default_report_name(), "PDF");
  if (path.empty()) return;
  try {
    report(*result).save(path);
  } catch (const std::exception& e) {
    app.say(std::string("Could not save: ") + e.what(), theme::BAD);
    return;
  }
  app.say("Saved " + path, theme::GOOD);
  open_file(path);
}

void Analyser::open_with_desktop(const std::string& path) {
  // A desktop without a viewer for PDF files is no failure of the save.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace entry_phishing
