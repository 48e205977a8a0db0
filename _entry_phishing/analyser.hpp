// The Phishing Analyser window: the user pastes a message, presses Analyse and reads
// a verdict card and the findings; Clear forgets everything; Save report writes the
// held assessment as a PDF. The widgets live on the UI thread. No byte of a message
// is parsed or analysed in this process: a sealed worker process does that (see
// worker_main.hpp), and the window waits for its replies without freezing.
#pragma once

#include "_entry_phishing/worker_protocol.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/theme.hpp"
#include "quenbase/ui.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace entry_phishing {

namespace worker {
class Link;
}

// The command line of phishing-analyser: nothing, or the one message FILE to open
// (a path, or a file: address as some desktops pass it), or --help or --version
// alone, which ask for text instead of the window. `usable` is false for anything
// else.
struct CommandLine {
  enum class Asks { window, help, version };
  bool usable = true;
  std::optional<std::string> file;
  Asks asks = Asks::window;
};
CommandLine read_command_line(int argc, const char* const* argv);

// What --help and --version print.
std::string help_text();
std::string version_text();

// The status line once the file at `path` has been opened: which file, and that
// Analyse is next; for a mailbox, that the first of its messages is in the box.
std::string opened_status(const std::string& path, const quenbase::msgfile::Opened& opened,
                          std::size_t index = 0);

// The largest file the window opens: the reader's own limit, a message far above
// what mail systems carry (some accept up to 150 MB) that the engine can still
// serve on a machine of 4 GB.
inline constexpr std::size_t MAX_OPEN_BYTES = quenbase::msgfile::MAX_FILE_BYTES;

// How long the worker may go without a sign of life before the window stops it.
inline constexpr std::chrono::milliseconds SILENCE_LIMIT{5000};

// Screen colour of each verdict label. "Suspicious" and "Be careful" share one shade
// on screen; the report tells them apart.
inline constexpr std::array<quenbase::theme::ColourEntry, 4> VERDICT_COLOUR{{
    {"Phishing", quenbase::theme::BAD},
    {"Suspicious", quenbase::theme::WARN},
    {"Be careful", quenbase::theme::AMBER},
    {"Nothing obviously wrong", quenbase::theme::GOOD},
}};

// The entry of `verdict` in VERDICT_COLOUR, INK_2 for a verdict the table lacks.
std::string_view verdict_colour(std::string_view verdict);

class Analyser {
 public:
  // Builds the window, empty; nothing is analysed until the user presses Analyse.
  Analyser();
  // Stops the worker.
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // Empty: Analyse hands the text to the sealed worker. Tests put a function here
  // to see the window through results and failures of their own making; it then
  // runs in this process, inside the Analyse command.
  std::function<quenbase::phishing::AnalysisResult(std::string_view)> engine;
  // What the worker is asked to do.
  enum class Work { open, analyse };
  // How long the worker may stay silent over a request to do `what` with a message
  // of `bytes`, counted from its last sign of life (a read of the request, a reply
  // or a report of progress): past it the window stops the worker. The default is
  // SILENCE_LIMIT, for every size: the worker reports progress as it goes, and the
  // silence it announces before a single long call is added to this.
  std::function<std::chrono::milliseconds(Work what, std::size_t bytes)> time_limit = default_time_limit;
  static std::chrono::milliseconds default_time_limit(Work what, std::size_t bytes);
  // Opens a saved report with the desktop's default application, and calls
  // `unopened` (at once, or later from the event loop) when no program could open
  // it. Tests replace it so that no viewer starts.
  using Unopened = std::function<void()>;
  std::function<void(const std::string& path, Unopened unopened)> open_file = open_with_desktop;

  quenbase::ui::App app;
  // The last result painted, while its card is on screen. It is the result for the
  // box while the box holds the text it was made from (see result_is_current).
  std::optional<quenbase::phishing::AnalysisResult> result;
  QPlainTextEdit* text = nullptr;                             // the message box
  QPushButton* go = nullptr;                                  // Analyse
  QPushButton* save = nullptr;                                // Save report
  QWidget* verdict = nullptr;                                 // holds the verdict card
  quenbase::ui::Scroller list;                                // holds the finding rows

  // The Clear command: empties the text box, the card and the list, forgets the result.
  // The emptying is one edit of the box, which Ctrl+Z takes back, from the box or
  // anywhere else in the window; the undo brings back the card, the status line,
  // the title and the mailbox bar with the text. An Open or Analyse under way is
  // stopped.
  void clear();
  // The Analyse command: hands the whole text box to the worker (for a message shown
  // folded, the full text it stands for) and, when the result comes, paints it in
  // place of the earlier card and rows. The box cannot be edited meanwhile. A paste
  // too short to be an email shows the engine's message in BAD; so does any other
  // failure (the engine's, or a worker that crashed, ran out of memory or time),
  // with words for what happened. The text stays in the box, and the earlier card
  // stays, marked as made for other text when the box no longer holds its text.
  void analyse();
  // Reads the saved file at `path` (that file only, for reading), has the worker
  // rebuild its message, and then puts the message into the text box in place of
  // what was there (one undo brings that back) and forgets the card, the rows and
  // the result, which no longer match the box; nothing is analysed yet. A file that
  // cannot be read or rebuilt leaves everything as it was and says why in BAD. For
  // a mailbox of several messages, `index` chooses the message (from 0), and the
  // mailbox bar over the box steps to the others. `left` counts further files that
  // were dropped with this one and are not opened; the status line says so.
  void open(const std::string& path, std::size_t index = 0, std::size_t left = 0);
  // The Escape key: stops the Open or Analyse under way. The worker is ended and a
  // fresh one started; the box, the card and the rows stay as they were.
  void stop();
  // Whether the result on screen was made from the text that the box holds now:
  // Save report saves it only then.
  bool result_is_current();
  // The note over the card while the card is for other text than the box holds.
  QLabel* stale_note() const { return stale_; }
  // The mailbox bar's commands (also Ctrl+Page Down and Ctrl+Page Up): the next
  // and the previous message of the open mailbox.
  void next_message();
  void previous_message();
  // The mailbox bar's buttons.
  QPushButton* next_message_button() const { return next_; }
  QPushButton* previous_message_button() const { return previous_; }
  // True while an Open or Analyse waits for the worker. Analyse, Open, drops, Ctrl+O
  // and the mailbox keys are refused meanwhile, with words in the status line.
  bool busy() const { return busy_; }
  // Handles events until nothing waits for the worker, for tests and tools that
  // drive the window; false when something still waits after `timeout`.
  bool settle(std::chrono::milliseconds timeout = std::chrono::minutes(2));
  // The running worker, started first when none runs; null when none can start.
  worker::Link* worker();
  // The Ctrl+O command: asks for a message file and opens it.
  void open_chosen();
  // Draws the verdict card and one row per finding and posts the count of signals.
  void paint(const quenbase::phishing::AnalysisResult& r);
  // The Save report command ("export" is a C++ keyword): asks for a file name, writes
  // the report of the held result there and opens it; says whether that worked.
  void export_();

  // Hands `path` to xdg-open and learns from its exit status whether a viewer took
  // it; without xdg-open, asks Qt's desktop services, which only tell whether a
  // launcher could be started.
  static void open_with_desktop(const std::string& path, Unopened unopened);

 private:
  // Builds the window up to the findings list, which it returns so that `list` is
  // made in its place in the order of the layout.
  quenbase::ui::Scroller build();
  // The window-wide keys: Ctrl+Return and Ctrl+Enter analyse, Ctrl+S saves the
  // report while it can be saved, Ctrl+O opens a file. Clear has none on purpose:
  // a slip of the fingers must not wipe the message.
  void bind_keys();
  // Drops anywhere on the window and files pasted into the box open the file.
  void take_files();
  // Forgets the card, the rows and the result, and disables Save report.
  void forget_result();
  // What follows the box's text, after every change of it: the title and the
  // mailbox bar, which name the opened file only while the box holds its text;
  // the note on a card made for other text, and Save report; and, while the box
  // holds again what Clear took, what Clear took with it.
  void follow_text();
  // The window title: the opened file's name while its text is in the box.
  void show_title();
  // Says in the status line that a command waits for the request under way, and
  // goes on saying so with the progress until the request ends.
  void refuse_while_busy();
  // Where the screen is too small for both columns at their designed widths, the
  // right column gives up width so that the message box keeps 30 columns and the
  // button row its whole labels; elsewhere it keeps its 480 px.
  void fit_columns();
  // The mailbox bar: which message of which mailbox is in the box. Shown only
  // while the box holds a message of a mailbox of several.
  void show_mailbox();
  // The place in the mailbox bar, shortened to the room its buttons leave.
  void fit_mailbox_place();

  // Made by build(), which runs while `list` is made: initialisers here would run
  // after it and undo that.
  QWidget* right_;  // the column of the card and the findings
  QLabel* stale_;   // the note over a card made for other text
  QPushButton* clear_;
  QWidget* mailbox_;
  QLabel* mailbox_place_;
  QPushButton* previous_;
  QPushButton* next_;

  // A text the window has seen, told apart from others by its length and a hash of
  // its characters: enough to know whether the box still holds it, without a copy.
  struct TextMark {
    long long length = -1;
    std::size_t hash = 0;
    bool operator==(const TextMark&) const = default;
  };
  TextMark box_mark();           // what the box holds now
  bool box_holds(const TextMark& mark);
  // The box's text counts its changes; box_mark's last answer is kept for the
  // version it was made at.
  unsigned box_version_ = 0, marked_version_ = ~0u;
  TextMark marked_;

  // The file whose message was last put into the box.
  struct OpenedFile {
    std::string name, path;
    TextMark shown;            // the text put into the box
    std::size_t index = 0, count = 0;  // which message of how many (a mailbox)
    std::optional<std::string> full_text;  // the whole message, when the box shows it folded
  };
  std::optional<OpenedFile> file_;
  bool showing_file();  // whether the box holds the file's text
  TextMark result_text_;  // the text that `result` was made from

  // What Clear took, for an undo of it to bring back.
  struct Cleared {
    TextMark text;
    std::vector<quenbase::ui::App::Said> status;
    std::optional<quenbase::phishing::AnalysisResult> result;
    TextMark result_text;
  };
  std::optional<Cleared> cleared_;

  // A request to the worker: `begin` makes the window busy (past a moment the status
  // line says `doing`), `ask` sends the request (`bytes` sizes the time limit) and
  // `done` gets its reply, nothing when the worker stopped without one; `finish`
  // ends the busy state and hands over the reply, unless the request was stopped
  // (Escape, Clear) in between.
  void begin(std::string doing);
  void ask(worker::Request request, Work what, std::size_t bytes,
           std::function<void(std::optional<worker::Reply>)> done);
  // The worker gave a sign of life: its watchdog starts counting again.
  void heard();
  void take_reply();
  void finish(std::optional<worker::Reply> reply);
  // Stops the request under way and starts a fresh worker, saying nothing.
  void stop_quietly();
  // Ends the worker and forgets it; the next request starts a fresh one.
  void drop_worker();
  void show_progress();
  // What the status line says when the worker stopped without a reply: in words
  // for the user, for an Open of `name` or (empty) an analysis.
  std::string stopped(const std::string& name);
  void opened(const std::string& path, std::size_t index, std::size_t left, std::optional<worker::Reply> reply);
  void analysed(std::optional<worker::Reply> reply, TextMark judged);

  std::unique_ptr<worker::Link> link_;
  QSocketNotifier* readable_ = nullptr;  // the worker's replies
  QSocketNotifier* writable_ = nullptr;  // room in its pipe for the rest of a request
  std::function<void(std::optional<worker::Reply>)> waiting_;
  unsigned job_ = 0, asked_job_ = 0;  // count requests and Clears; an abandoned reply is dropped
  bool busy_ = false, timed_out_ = false, cursor_ = false, could_not_start_ = false, refused_ = false;
  std::string doing_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds allowed_{0};
  std::chrono::milliseconds silence_{0};  // the watchdog's limit now: allowed_ and what the worker announced
  QTimer* progress_ = nullptr;
  QTimer* limit_ = nullptr;
};

}  // namespace entry_phishing
