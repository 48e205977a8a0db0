// The drawing operations: each appends finished operator lines to the current
// page, turning top-down y into the PDF's upward axis as it writes them.
#include <algorithm>

#include "quenbase/pdfw/format_p.hpp"
#include "quenbase/theme.hpp"

namespace quenbase::pdfw {

namespace {

constexpr std::string_view BRAND = "Quendry";

// Header band geometry, shared by every tool's reports.
constexpr double BAND_HEIGHT = 84;
// The amber strip lies directly under the band, from y 84 to 87, which leaves 37 points of space
// before CONTENT_TOP.
constexpr double STRIP_HEIGHT = 3;
constexpr double MARGIN = 48;
constexpr double CONTENT_TOP = 124;

}  // namespace

Pdf& Pdf::text(double x, double y, std::string_view s, std::string_view font, double size,
               Colour color, std::string_view align) {
  double px = x;
  // Alignment rests on the estimated width, so right and centred text lands only approximately.
  // Four characters of F1 at size 10 count as 4 * 0.5 * 10 = 20 points: with x = 100 they start at
  // 80 for "right" and at 90 for "center".
  if (align == "right")
    px = x - width_of(s, font, size);
  else if (align == "center")
    px = x - width_of(s, font, size) / 2;

  std::string op;
  // The extra half of the text's size leaves room for escapes; a longer result just makes the
  // string grow.
  op.reserve(64 + font.size() + s.size() + s.size() / 2);
  op += "BT /";
  op += font;
  op += ' ';
  _put_general(op, size);
  op += " Tf ";
  _put_colour(op, color);
  op += " rg ";
  _put_fixed(op, px, 2);
  op += ' ';
  _put_fixed(op, h_ - y, 2);
  op += " Td (";
  _esc_into(op, s);
  op += ") Tj ET";
  ops().push_back(std::move(op));
  return *this;
}

Pdf& Pdf::rect(double x, double y, double width, double height, Colour color) {
  std::string op;
  op.reserve(64);
  _put_colour(op, color);
  op += " rg ";
  _put_fixed(op, x, 2);
  op += ' ';
  // A PDF rectangle is anchored at its lower-left corner, so the height is subtracted as well as
  // y. The header band on A4 (y 0, height 84) starts at 841.89 - 0 - 84 = 757.89.
  _put_fixed(op, h_ - y - height, 2);
  op += ' ';
  _put_fixed(op, width, 2);
  op += ' ';
  _put_fixed(op, height, 2);
  op += " re f";
  ops().push_back(std::move(op));
  return *this;
}

Pdf& Pdf::line(double x1, double y1, double x2, double y2, Colour color, double width) {
  std::string op;
  op.reserve(72);
  _put_colour(op, color);
  // Upper-case RG sets the stroking colour, which S uses; the lower-case rg of text and rectangles
  // sets the fill colour and would not affect a rule.
  op += " RG ";
  _put_fixed(op, width, 2);
  op += " w ";
  _put_fixed(op, x1, 2);
  op += ' ';
  _put_fixed(op, h_ - y1, 2);
  op += " m ";
  _put_fixed(op, x2, 2);
  op += ' ';
  _put_fixed(op, h_ - y2, 2);
  op += " l S";
  ops().push_back(std::move(op));
  return *this;
}

double Pdf::paragraph(double x, double y, double max_width, std::string_view s,
                      std::string_view font, double size, Colour color,
                      std::optional<double> leading) {
  const double step = (leading && *leading != 0) ? *leading : size * 1.4;
  double cy = y;
  std::string current;
  // Kept in step with `current` so that the line need not be decoded again for each new word.
  std::size_t current_chars = 0;

  std::size_t pos = 0;
  while (pos < s.size()) {
    // Skip the white space before the next word, then take the word.
    std::size_t start = pos;
    if (text::is_space(text::next_code_point(s, pos))) continue;
    std::size_t word_chars = 1;
    std::size_t end = pos;
    while (pos < s.size()) {
      // Looks ahead on a copy, so the white space that ends a word stays unread for the outer loop
      // to skip.
      std::size_t next = pos;
      if (text::is_space(text::next_code_point(s, next))) break;
      pos = end = next;
      ++word_chars;
    }
    const std::string_view word = s.substr(start, end - start);

    const std::size_t trial_chars = current.empty() ? word_chars : current_chars + 1 + word_chars;
    // A line breaks only when it already holds a word, so a word wider than max_width gets a line
    // of its own and runs past the edge instead of being split. With F1 at size 10 and max_width
    // 100, 20 characters (exactly 100 points) still fit and 21 do not.
    if (!current.empty() && _estimate(trial_chars, font, size) > max_width) {
      text(x, cy, current, font, size, color);
      cy += step;
      current.assign(word);
      current_chars = word_chars;
    } else {
      // Any run of white space in the source, line feeds included, becomes this single space.
      if (!current.empty()) current += ' ';
      current += word;
      current_chars = trial_chars;
    }
  }
  if (!current.empty()) {
    text(x, cy, current, font, size, color);
    cy += step;
  }
  return cy;
}

double Pdf::header(std::string_view product, std::string_view subtitle,
                   std::string_view right_top, std::string_view right_bottom) {
  // The backgrounds come first because later operators paint over earlier ones.
  rect(0, 0, w_, BAND_HEIGHT, NAVY);
  rect(0, BAND_HEIGHT, w_, STRIP_HEIGHT, AMBER);
  std::string title(BRAND);
  title += ' ';
  title += product;
  text(MARGIN, 40, title, "F2", 17, WHITE);
  text(MARGIN, 60, subtitle, "F1", 9.5, PALE);
  if (!right_top.empty()) text(w_ - MARGIN, 40, right_top, "F2", 11, AMBER, "right");
  if (!right_bottom.empty()) text(w_ - MARGIN, 60, right_bottom, "F3", 8, PALE, "right");
  return CONTENT_TOP;
}

void Pdf::footer(std::string_view note) {
  const double baseline = h_ - 40;
  if (note.empty()) {
    std::string fallback(BRAND);
    fallback += "  \u00B7  ";
    fallback += theme::SITE_HOST;
    text(MARGIN, baseline, fallback, "F1", 7.5, GREY);
  } else {
    text(MARGIN, baseline, note, "F1", 7.5, GREY);
  }
  text(w_ - MARGIN, baseline, "Generated " + today(), "F3", 7.5, GREY, "right");
}

double Pdf::stat_strip(double y, const std::vector<StatItem>& items) {
  rect(MARGIN, y - 16, w_ - 2 * MARGIN, 46, WASH);
  double x = 62;
  for (const StatItem& item : items) {
    text(x, y + 2, item.value, "F2", 16, item.colour);
    text(x, y + 18, item.caption, "F1", 8, GREY);
    // Columns are at least 100 points wide, which covers captions of up to 15 characters (15 * 0.5
    // * 8 + 40 = 100); one of 30 characters takes 160.
    x += std::max(100.0, width_of(item.caption, "F1", 8) + 40);
  }
  return y + 62;
}

}  // namespace quenbase::pdfw
