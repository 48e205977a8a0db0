// A small writer of uncompressed PDF 1.4 documents: vector text in four of the
// standard Type 1 fonts (WinAnsiEncoding), filled rectangles and straight rules.
//
// Positions are in points from the top-left corner of the page, y growing
// downward; for text the y is the baseline. Every number that reaches the file is
// formatted without regard to the process locale, so a GUI toolkit that sets a
// decimal-comma locale cannot break the output. No Qt, no global state.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::pdfw {

// A fill or stroke colour: red, green and blue as fractions from 0 to 1.
struct Colour {
  double r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour NAVY{0.043, 0.129, 0.243};
inline constexpr Colour AMBER{0.98, 0.75, 0.18};
inline constexpr Colour RED{0.85, 0.24, 0.24};
inline constexpr Colour ORANGE{0.9, 0.53, 0.15};
inline constexpr Colour GREEN{0.2, 0.6, 0.35};
inline constexpr Colour GREY{0.42, 0.45, 0.5};
inline constexpr Colour BLACK{0.1, 0.12, 0.15};
inline constexpr Colour FAINT{0.8, 0.83, 0.86};
inline constexpr Colour WASH{0.96, 0.97, 0.98};
inline constexpr Colour WHITE{1, 1, 1};
inline constexpr Colour PALE{0.65, 0.75, 0.85};

// Colour of each severity word, by the exact lower-case word.
inline constexpr std::array<std::pair<std::string_view, Colour>, 6> SEVERITY_COLOUR{{
    {"critical", RED},
    {"high", ORANGE},
    {"medium", AMBER},
    {"low", GREY},
    {"info", GREY},
    {"good", GREEN},
}};

// SEVERITY_COLOUR of `word`; nullopt for a word the table lacks.
std::optional<Colour> severity_colour(std::string_view word);

// The page size in points, (width, height).
using Size = std::pair<double, double>;
inline constexpr Size A4{595.28, 841.89};

// The fonts of every page: resource name, base font and object number in the file.
struct FontEntry {
  std::string_view name;
  std::string_view base_font;
  int object;
};
inline constexpr std::array<FontEntry, 4> FONTS{{
    {"F1", "Helvetica", 3},
    {"F2", "Helvetica-Bold", 4},
    {"F3", "Courier", 5},
    {"F4", "Courier-Bold", 6},
}};

// Average width of one character of each font, as a fraction of the font size.
inline constexpr std::array<std::pair<std::string_view, double>, 4> AVG{{
    {"F1", 0.5},
    {"F2", 0.54},
    {"F3", 0.6},
    {"F4", 0.6},
}};

// The characters outside printable ASCII that the fonts can show, with their
// WinAnsiEncoding (code page 1252) codes.
inline constexpr std::array<std::pair<char32_t, unsigned char>, 16> WINANSI{{
    {U'\u20AC', 128},  // euro sign
    {U'\u2018', 145},  // left single quotation mark
    {U'\u2019', 146},  // right single quotation mark
    {U'\u201C', 147},  // left double quotation mark
    {U'\u201D', 148},  // right double quotation mark
    {U'\u2022', 149},  // bullet
    {U'\u2013', 150},  // en dash
    {U'\u2014', 151},  // em dash
    {U'\u00B7', 183},  // middle dot
    {U'\u00E9', 233},  // e with acute
    {U'\u00E8', 232},  // e with grave
    {U'\u00E0', 224},  // a with grave
    {U'\u00FC', 252},  // u with diaeresis
    {U'\u00F6', 246},  // o with diaeresis
    {U'\u00D7', 215},  // multiplication sign
    {U'\u00B0', 176},  // degree sign
}};

// The body of a PDF literal string for UTF-8 `text`, made of ASCII only:
// backslash and parentheses escaped, WINANSI characters as octal escapes, a tab
// as four spaces, every other character as "?".
std::string _esc(std::string_view text);

// Estimated width in points of `text` set in `font` at `size` points: code points
// times the font's AVG fraction (0.5 for an unknown font) times the size.
double width_of(std::string_view text, std::string_view font = "F1", double size = 10);

// Today's local calendar date as "YYYY-MM-DD".
std::string today();

// The folder that Pdf::save(path) writes into: that of `path`, or of the file a
// symbolic link at `path` points to ("." for a bare file name). A process that
// may write only there (see quenbase/seal.hpp) asks here which folder it is.
std::string folder_saved_into(const std::string& path);

// Writes `bytes` (a document built elsewhere, say by a sealed process) to `path`
// exactly as Pdf::save writes its own, with the same errors.
void save_file(const std::string& path, std::string_view bytes);

// One figure of a statistics strip: the value's text, its caption and its colour.
struct StatItem {
  std::string value;
  std::string caption;
  Colour colour;

  StatItem(std::string value_text, std::string caption_text, Colour c)
      : value(std::move(value_text)), caption(std::move(caption_text)), colour(c) {}
  // A count is written as a plain decimal integer.
  template <std::integral Count>
  StatItem(Count count, std::string caption_text, Colour c)
      : value(std::to_string(count)), caption(std::move(caption_text)), colour(c) {}
};

// One PDF document. It always has at least one page; drawing appends operator
// lines to the current (last) page. Pages and lines are never removed.
class Pdf {
 public:
  using Page = std::vector<std::string>;  // operator lines, none with a line feed

  explicit Pdf(Size size = A4);

  double w() const { return w_; }
  double h() const { return h_; }
  const std::vector<Page>& pages() const { return pages_; }
  // The current page, the last of pages(); callers may append lines of their own.
  Page& ops() { return pages_.back(); }
  const Page& ops() const { return pages_.back(); }

  // Starts a new empty page and makes it the current one.
  Pdf& add_page();

  // The complete file. Pure: the same content always gives the same bytes.
  std::string build() const;

  // Writes build() to `path` and returns `path`. The bytes go to a temporary file
  // in the same folder that is then renamed over `path`, so a failure leaves any
  // earlier file of that name whole; a pipe or device at `path` is written to
  // directly. Throws std::system_error whose what() is
  // "<path>: <the system's message>".
  std::string save(const std::string& path) const;

  // One line of text with its baseline at (x, y); align is "left", "right" or
  // "center" (anything else counts as "left").
  Pdf& text(double x, double y, std::string_view s, std::string_view font = "F1",
            double size = 10, Colour color = BLACK, std::string_view align = "left");
  // A filled rectangle whose top-left corner is (x, y).
  Pdf& rect(double x, double y, double width, double height, Colour color = BLACK);
  // A straight rule from (x1, y1) to (x2, y2).
  Pdf& line(double x1, double y1, double x2, double y2, Colour color = FAINT,
            double width = 0.6);

  // Word-wrapped text, greedy fill; the first baseline is y. Returns the y below
  // the last line (y itself when the text has no words). A leading that is absent
  // or zero means size * 1.4.
  double paragraph(double x, double y, double max_width, std::string_view s,
                   std::string_view font = "F1", double size = 9, Colour color = BLACK,
                   std::optional<double> leading = std::nullopt);

  // The header band at the top of the current page; empty right texts are left
  // out. Returns 124, the y at which the page's content begins.
  double header(std::string_view product, std::string_view subtitle,
                std::string_view right_top = {}, std::string_view right_bottom = {});
  // The footer line: `note` (or the kit's default note when empty) and the date.
  void footer(std::string_view note = {});
  // A row of large figures with captions on a pale band; returns y + 62.
  double stat_strip(double y, const std::vector<StatItem>& items);

 private:
  double w_;
  double h_;
  std::vector<Page> pages_;
};

}  // namespace quenbase::pdfw
