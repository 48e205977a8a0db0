// The window kit of the tool family: the window shell `App`, the packing placement
// that every layout of the kit uses, the widget factories, the scrolling area and
// the three native dialogs. Everything here runs on the UI thread, except the job
// that `App::work` hands to a background thread.
//
// Colours and fonts come from quenbase/theme.hpp only. Texts cross this interface
// as UTF-8; Qt's own strings stay inside the kit.
#pragma once

#include "quenbase/theme.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class QApplication;
class QLabel;
class QLineEdit;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QString;
class QUrl;
class QWheelEvent;
class QWidget;

namespace quenbase::ui {

// ---------------------------------------------------------------------------
// Placement. A container places its children one after another, each against a
// side of the space still free (the top unless told otherwise); see `pack`.

enum class Side { top, bottom, left, right };
enum class Fill { none, x, y, both };
// Where a child that does not fill sits in its slot; `w` keeps its left edge at the left.
enum class Anchor { center, n, ne, e, se, s, sw, w, nw };

// Outer padding along one axis: one number for both sides, or {before, after}.
struct Pad {
  int before = 0, after = 0;
  bool given = false;
  constexpr Pad() = default;
  constexpr Pad(int both) : before(both), after(both), given(true) {}  // NOLINT: implicit on purpose
  constexpr Pad(int before_, int after_) : before(before_), after(after_), given(true) {}
};

// Placement options. Every option that is left out keeps the value it had when the
// widget was placed before (or the default: top, no fill, not expanding, no padding,
// centred). Write them in this order with designated initialisers:
//   ui::pack(w, {.side = ui::Side::left, .fill = ui::Fill::both, .expand = true, .padx = {16, 0}});
struct Pack {
  std::optional<Side> side = {};
  std::optional<Fill> fill = {};
  std::optional<bool> expand = {};
  Pad padx = {};                  // outer padding left and right
  Pad pady = {};                  // outer padding above and below
  std::optional<int> ipadx = {};  // inner padding on the left and on the right
  std::optional<int> ipady = {};  // inner padding above and below
  std::optional<Anchor> anchor = {};
};

// Places `widget` in its parent container (or places it again with changed options,
// keeping its place in the order) and shows it. Returns `widget`.
void _pack(QWidget* widget, const Pack& options);
template <class W>
W* pack(W* widget, const Pack& options = {}) {
  _pack(widget, options);
  return widget;
}

// A plain container in `background` (the parent's background when empty), with a
// 1-pixel border in `border` when one is given. It takes its size from what is
// placed in it until `keep_size` is called.
QWidget* container(QWidget* parent, std::string_view background = {}, std::string_view border = {});

// Makes `container` ask for `width` by `height` pixels from now on instead of the
// size of what it holds (0 asks for nothing along that axis; a placement that fills
// still stretches it).
void keep_size(QWidget* container, int width, int height);

// Destroys every widget in `container`.
void clear(QWidget* container);

// ---------------------------------------------------------------------------
// Dialogs. The three native dialogs go through `Dialogs` of the `App` they are
// given, so that a test can put its own functions in their place; the defaults show
// the real native dialogs over that App's window. Without an App they are the real
// native dialogs over the application's active window.

class App;

struct SaveRequest {
  std::string default_name;
  std::string extension;  // ".pdf" or ".txt"; added to a name typed without one
  std::vector<std::pair<std::string, std::string>> filters;  // {label, pattern}, in order
};

struct OpenRequest {
  std::vector<std::pair<std::string, std::string>> filters;  // {label, patterns separated by blanks}, in order
};

enum class Notice { warning, information };

struct Dialogs {
  // Returns the chosen full path, or "" when the user cancelled.
  std::function<std::string(QWidget* window, const SaveRequest&)> save;
  // Returns the full path of the existing file chosen, or "" when the user cancelled.
  std::function<std::string(QWidget* window, const OpenRequest&)> open;
  // Returns when the user has dismissed the box.
  std::function<void(QWidget* window, Notice, const std::string& title, const std::string& text)> message;
};

// The real native dialogs, as `Dialogs` holds them by default.
Dialogs native_dialogs();

// The save-file dialog: extension ".pdf" for `kind` "PDF" and ".txt" for every other
// kind, filters "<kind> file" (*<extension>) and "All files" (*.*). Returns the path
// chosen, or "" when cancelled.
std::string save_dialog(std::string_view default_name, std::string_view kind = "PDF",
                        const App* app = nullptr);
// The open-file dialog for one existing file, with `filters` in order. Returns the
// path chosen, or "" when cancelled.
std::string open_dialog(std::vector<std::pair<std::string, std::string>> filters, const App* app = nullptr);
// Native warning / information boxes with one button; return once dismissed.
void warn(std::string_view title, std::string_view text, const App* app = nullptr);
void inform(std::string_view title, std::string_view text, const App* app = nullptr);

// ---------------------------------------------------------------------------
// The window shell.

namespace detail {
// Where finished jobs post their completion: the window's event queue, until the
// window closes. Shared between the UI thread and the job threads.
class Relay;

template <class R>
struct Outcome {
  using type = std::optional<R>;
};
template <class R>
struct Outcome<std::optional<R>> {
  using type = std::optional<R>;
};
template <>
struct Outcome<void> {
  using type = std::optional<std::monostate>;
};
}  // namespace detail

// The result that `App::work` hands to `done` for a job returning R: an empty
// optional when the job failed or returned nothing.
template <class R>
using Outcome = typename detail::Outcome<R>::type;

class App {
 public:
  // Builds the window "Quendry <title>", first size `width` x `height`, never smaller
  // than 880 x 600, each cut where it does not fit in the screen's available area
  // (less room for the desktop's frame), with the icon `icon` among the program's
  // data files when it loads.
  // Creates the QApplication itself when the program has none yet.
  App(std::string_view title, std::string_view tagline, int width = 1040, int height = 740,
      std::string_view icon = "icon.ico");
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

 private:
  struct Toolkit;
  std::unique_ptr<Toolkit> toolkit_;  // first: the toolkit outlives every widget below

 public:
  QWidget* root = nullptr;        // the top-level window; destroyed when it is closed
  QWidget* head_right = nullptr;  // the badge area at the right end of the head strip
  QWidget* body = nullptr;        // filled by the tool
  QLabel* status = nullptr;       // the status line
  Dialogs dialogs = native_dialogs();  // what save_dialog, open_dialog, warn and inform use

  // The top-level window while it is open; null once it has been closed.
  QWidget* window() const;

  // Shows `text` in the status line in `colour` (INK_3 when empty) and redraws the
  // window before returning, without handling pending input.
  void say(std::string_view text, std::string_view colour = {});
  // The same for a message in parts, each in its own colour (INK_3 when empty),
  // shown one after another on the one line.
  struct Said {
    std::string text;
    std::string colour;
  };
  void say(const std::vector<Said>& parts);
  // The text of the status line as screen readers hear it: the parts joined.
  std::string said() const;
  // What the status line shows, in parts as it was said, to say again later.
  std::vector<Said> said_parts() const { return said_; }

  // Adds a badge at the right end of the head strip, after the earlier ones.
  QLabel* badge(std::string_view text, std::string_view colour);

  // Runs `fn` on a background thread and, on the UI thread, calls
  // done(Outcome<R> result, std::exception_ptr error): the result is empty after a
  // failure or when `fn` returns nothing, and the error is empty unless `fn` threw.
  // While the job runs, `button` (when given) is disabled and shows `busy_label`; it
  // gets its label back and is enabled again before `done` runs. Once the window has
  // been closed, a finishing job's completion is dropped and `done` is not called.
  template <class Fn, class Done>
  void work(Fn fn, Done done, QPushButton* button = nullptr, std::string_view busy_label = "Working…");

  // Shows the window and runs the main loop until the window is closed.
  int run();

  // The full path of the program's data file `name` (see ui::resource).
  static std::string resource(std::string_view name);

 private:
  // Runs `job` on a detached thread; the completion that it returns is posted to the
  // window and run there after the button has been restored.
  void _start(std::function<std::function<void()>()> job, QPushButton* button, std::string_view busy_label);
  // Lays out and redraws the window after the status line has changed.
  void show_said_now();
  std::shared_ptr<detail::Relay> relay_;
  std::vector<Said> said_;
};

template <class Fn, class Done>
void App::work(Fn fn, Done done, QPushButton* button, std::string_view busy_label) {
  using R = std::invoke_result_t<Fn&>;
  using Result = Outcome<R>;
  auto job = std::make_shared<Fn>(std::move(fn));
  auto finish = std::make_shared<Done>(std::move(done));
  _start(
      [job, finish]() -> std::function<void()> {
        auto result = std::make_shared<Result>();
        std::exception_ptr error;
        try {
          if constexpr (std::is_void_v<R>)
            (*job)();
          else
            *result = (*job)();
        } catch (...) {
          error = std::current_exception();
          result->reset();
        }
        return [finish, result, error] { (*finish)(std::move(*result), error); };
      },
      button, busy_label);
}

// The full path of the program's data file `name`: `name` joined to the data folder
// of the installed program (<prefix>/share/quendry beside <prefix>/bin), or, when the
// kit runs from its source tree, to the folder that holds quenbase/. Does not look
// whether the file exists.
std::string resource(std::string_view name);

// The per-user data folder of `product`; the same as quenbase::store.
std::string appdata(std::string_view product);

// ---------------------------------------------------------------------------
// Widget factories. Each takes the parent container first and returns what it made;
// `card`, `heading`, `label`, `entry`, `button` and `mono_box` return it unplaced.
// An empty colour or font argument means the factory's default.

// A container in CARD with a 1-pixel LINE border that does not take its size from
// its content: give it one with `keep_size`, or let its placement stretch it.
QWidget* card(QWidget* parent);

// `text` in INK on the parent's background, "Segoe UI" `size` points bold, at the left.
QLabel* heading(QWidget* parent, std::string_view text, int size = 11);

// `text` on the parent's background in `colour` (INK_2) and `font` (FONT), at the
// left, lines aligned left. With a `wrap_length` in pixels the text is broken into
// further lines beyond that width (or beyond the label's own width when it is
// narrower), between words where possible.
QLabel* label(QWidget* parent, std::string_view text, std::string_view colour = {},
              const theme::Font& font = {}, int wrap_length = 0);

// A one-line entry `width` characters wide; with `show`, every character is shown as
// the first character of `show`.
QLineEdit* entry(QWidget* parent, int width = 32, std::string_view show = {});

// Places a caption and an entry holding `value` under each other in `parent`;
// returns the entry.
QLineEdit* field(QWidget* parent, std::string_view caption, std::string_view value = {},
                 int width = 32, std::string_view show = {});

// A flat push button that calls `command` when clicked, or pressed with Space,
// Return or keypad Enter while it has the focus; `danger` decides the background
// over `primary`. While the focus came to it from the keyboard it shows a 2-pixel
// ring in INK (no mark at all after a click).
QPushButton* button(QWidget* parent, std::string_view text, std::function<void()> command,
                    bool primary = false, bool danger = false);

// A framed, editable monospaced text box `height` lines tall with a coupled vertical
// scroll bar; `wrap` is "none" or "word". Tab moves the focus on (no tab is typed);
// a paste from an empty clipboard or selection does nothing, one of HTML alone
// pastes its text without the tags; the frame shows the
// focus ring while the focus came to the box from the keyboard. Returns {frame, text box}.
std::pair<QWidget*, QPlainTextEdit*> mono_box(QWidget* parent, int height = 14,
                                              std::string_view wrap = "none");

// Makes `target` take files: local files dropped on it, or (for a text box of
// `mono_box`) dropped into it or pasted into it from a clipboard that holds file
// addresses and nothing else, are handed to `open` as paths instead of being
// inserted as their addresses. Addresses that are no local files (web pages), and
// nothing else, are handed over as no paths at all: `open` is called with none, to
// say that only files open. Anything else dropped or pasted into a text box is
// inserted as before (HTML alone as its text, see mono_box); a drop of anything
// else on another widget is refused.
void take_files(QWidget* target, std::function<void(const std::vector<std::string>& paths)> open);

// The local file that `url` names, as the bytes of its path: percent escapes are
// undone byte for byte, so that a name that is not UTF-8 comes through whole (Qt's
// own reading turns such bytes into replacement characters). Empty for an address
// that names no local file.
std::string local_path(const QUrl& url);

// The bytes of the path of the existing file that Qt gives as `path`. Qt's strings
// cannot hold a name that is not UTF-8: such bytes come as replacement characters
// (U+FFFD). Each part of the path that does not exist as written is looked up
// among the names in its folder that read the same; where exactly one does, its
// own bytes are taken. Otherwise the path as written.
std::string existing_path(const QString& path);

// An entry of a context menu: its words and what it does.
using MenuAction = std::pair<std::string, std::function<void()>>;

// Lets the user select the text of `label` (made by `label`) with the mouse and
// copy it: Ctrl+C while it has the focus (a click gives it), or Copy in its context
// menu, which also offers Select all and then the `extra` actions.
void selectable(QLabel* label, std::vector<MenuAction> extra = {});

// Makes `box`, a bordered container, a keyboard stop whose focus shows as the focus
// ring in its border, and whose text is `text`: Ctrl+C copies it, and the context
// menu (its key, Shift+F10 or the mouse) offers `copy_words` for it. The labels in
// the box become selectable, with the same entry in their menus.
void copyable(QWidget* box, std::string copy_words, std::string text);

// Puts `text` on the clipboard (and the selection, where the desktop has one).
void copy_text(std::string_view text);

// Gives `widget` the name and description that assistive technologies read. A
// container so named, before it is first shown, reads as a group of its own
// rather than as filler.
void describe(QWidget* widget, std::string_view name, std::string_view description = {});

// Makes row `index` of a list in `slot`, a container of the list's background, and
// places it there as it would be placed in `inner`.
using RowMaker = std::function<void(QWidget* slot, std::size_t index)>;

// A vertically scrolling area. Callers make rows with `inner` as their parent and
// `pack` them there, or hand over a list of any length with `rows`, whose rows are
// made only as they come into view. A cheap handle: copies refer to the same widgets.
// The view takes the keyboard focus from Tab (showing a focus ring then) and scrolls
// with the arrow keys, Page Up, Page Down, Home and End.
class Scroller {
 public:
  explicit Scroller(QWidget* parent);

  QWidget* outer = nullptr;   // placed in the parent
  QWidget* canvas = nullptr;  // the viewport that scrolls
  QScrollBar* bar = nullptr;
  QWidget* inner = nullptr;   // holds the rows; always as wide as `canvas`
  QWidget* window = nullptr;  // what `canvas` holds in its content: `inner` itself

  // Places `outer` in the parent; returns this Scroller.
  Scroller& pack(const Pack& options = {});
  // Destroys every row.
  void clear();
  // Shows `count` rows in place of any rows placed in `inner`, from the top: each is
  // made by `make` when it first comes into view and destroyed again once it is far
  // out of view. Rows look and measure as if packed in `inner` one under another.
  // The scroll range holds every row from the start (rows not seen yet count at the
  // mean height of those seen, corrected as they come into view without moving what
  // is on screen). `clear` ends the list.
  void rows(std::size_t count, RowMaker make);
  // The wheel handler: scrolls by -delta/120 steps (cut toward zero), a step being a
  // tenth of the visible height, never past either end.
  void _wheel(const QWheelEvent& event);
};

// What a screen reader says for a finding row: "severity, title, detail", then
// ", evidence" (cut as shown) and ", Fix: fix" when given and not empty.
std::string row_reading(std::string_view severity, std::string_view title, std::string_view detail,
                        std::optional<std::string_view> fix = std::nullopt,
                        std::optional<std::string_view> evidence = std::nullopt);

// What "Copy finding" copies: the severity word in capitals, the title, the detail,
// then the evidence and "Fix: " and the fix when given and not empty, one line each
// (line breaks inside a text become blanks). The evidence is copied whole.
std::string row_copy(std::string_view severity, std::string_view title, std::string_view detail,
                     std::optional<std::string_view> fix = std::nullopt,
                     std::optional<std::string_view> evidence = std::nullopt);

// One finding row, placed against the top of `parent`, filling across, 1 px around.
// `fix` and `evidence` show only when given and not empty; evidence is cut to its
// first 400 characters. Its accessible name is the `row_reading` of the same texts.
// Its texts are selectable, and their context menus offer "Copy finding"; with the
// findings list focused, Ctrl+C and the context-menu key act on the row at the top
// of the view.
QWidget* finding_row(QWidget* parent, std::string_view severity, std::string_view title,
                     std::string_view detail, std::optional<std::string_view> fix = std::nullopt,
                     std::optional<std::string_view> evidence = std::nullopt);

}  // namespace quenbase::ui
