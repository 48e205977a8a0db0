// The Phishing Analyser window: the user pastes a message, presses Analyse and reads
// a verdict card and the findings; Clear forgets everything; Save report writes the
// held assessment as a PDF. Everything runs on the UI thread.
#pragma once

#include "_entry_phishing/mailbox.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/theme.hpp"
#include "quenbase/ui.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace entry_phishing {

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
// Analyse is next; for a mailbox, which of its messages is in the box (`index`,
// from 0).
std::string opened_status(const std::string& path, const quenbase::msgfile::Opened& opened,
                          std::size_t index = 0);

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
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // What the Analyse command calls with the pasted text; tests put their own
  // function here to see the window through failures of the engine.
  std::function<quenbase::phishing::AnalysisResult(std::string_view)> engine =
      [](std::string_view raw) { return quenbase::phishing::analyse(raw); };
  // Opens a saved report with the desktop's default application; returns whether a
  // program could be asked to. Tests replace it so that no viewer starts.
  std::function<bool(const std::string& path)> open_file = open_with_desktop;
  // Reads message `index` (from 0) of the saved file at `path` for Open, with the
  // number of messages the file holds; throws msgfile::OpenError. Tests, and a
  // reader in another process, put their own function here.
  std::function<quenbase::msgfile::Opened(const std::string& path, std::size_t index)> reader = open_message_at;

  quenbase::ui::App app;
  std::optional<quenbase::phishing::AnalysisResult> result;  // the last one painted
  QPlainTextEdit* text = nullptr;                             // the message box
  QPushButton* go = nullptr;                                  // Analyse
  QPushButton* save = nullptr;                                // Save report
  QWidget* verdict = nullptr;                                 // holds the verdict card
  quenbase::ui::Scroller list;                                // holds the finding rows

  // The Clear command: empties the text box, the card and the list, forgets the result.
  void clear();
  // The Analyse command: analyses the whole text box and paints the result. A paste
  // too short to be an email shows the engine's message in BAD and keeps the earlier
  // result; any other failure of the engine leaves the window as it was, less the
  // card and the rows, and says nothing.
  void analyse();
  // Puts the message of the saved file at `path` into the text box in place of what
  // was there (one undo brings that back) and forgets the card, the rows and the
  // result, which no longer match the box; nothing is analysed yet. A file that
  // cannot be read leaves everything as it was and says why in BAD. For a mailbox
  // of several messages, `index` chooses the message (from 0), and the mailbox bar
  // over the box steps to the others.
  void open(const std::string& path, std::size_t index = 0);
  // The mailbox bar's commands (also Ctrl+Page Down and Ctrl+Page Up): the next
  // and the previous message of the open mailbox.
  void next_message();
  void previous_message();
  // The mailbox bar's buttons.
  QPushButton* next_message_button() const { return next_; }
  QPushButton* previous_message_button() const { return previous_; }
  // The Ctrl+O command: asks for a message file and opens it.
  void open_chosen();
  // Draws the verdict card and one row per finding and posts the count of signals.
  void paint(const quenbase::phishing::AnalysisResult& r);
  // The Save report command ("export" is a C++ keyword): asks for a file name, writes
  // the report of the held result there and opens it; says whether that worked.
  void export_();

  static bool open_with_desktop(const std::string& path);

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
  // The window title: the opened file's name while its text is in the box.
  void show_title();
  // Where the screen is too small for both columns at their designed widths, the
  // right column gives up width so that the message box keeps 30 columns and the
  // button row its whole labels; elsewhere it keeps its 480 px.
  void fit_columns();

  // The column of the card and the findings, set by build(), which runs while `list`
  // is made: an initialiser here would run after it and undo that.
  QWidget* right_;
  std::string opened_name_;   // the file whose text was put into the box, if any
  // The mailbox bar: which message of which mailbox is in the box. Shown only
  // while a mailbox of several messages is open.
  void show_mailbox();
  QWidget* mailbox_;
  QLabel* mailbox_place_;
  QPushButton* previous_;
  QPushButton* next_;
  std::string mailbox_path_;
  std::size_t mailbox_index_ = 0, mailbox_count_ = 0;
};

}  // namespace entry_phishing
