// Turning UTF-8 text into the body of a PDF string, and the width estimate.
#include <algorithm>

#include "quenbase/pdfw/format_p.hpp"

namespace quenbase::pdfw {

std::optional<Colour> severity_colour(std::string_view word) {
  for (const auto& [sev, colour] : SEVERITY_COLOUR)
    if (sev == word) return colour;
  return std::nullopt;
}

double _avg(std::string_view font) {
  for (const auto& [name, fraction] : AVG)
    if (name == font) return fraction;
  return 0.5;
}

void _esc_into(std::string& out, std::string_view text) {
  // The loop has no increment of its own: decoding moves `pos` past each character.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = text::next_code_point(text, pos);
    // These three must be caught before the printable range below, which contains them; a bare
    // parenthesis could end the string early or unbalance it.
    if (cp == U'\\' || cp == U'(' || cp == U')') {
      out += '\\';
      out += static_cast<char>(cp);
      continue;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
      continue;
    }
    const auto known = std::find_if(WINANSI.begin(), WINANSI.end(),
                                    [cp](const auto& entry) { return entry.first == cp; });
    if (known != WINANSI.end()) {
      // All three octal digits are written, so a digit that follows in the text cannot be read as
      // part of the escape. The bullet, code 149, gives 2, 2 and 5, that is \225.
      const unsigned code = known->second;
      out += '\\';
      out += static_cast<char>('0' + ((code >> 6) & 7));
      out += static_cast<char>('0' + ((code >> 3) & 7));
      out += static_cast<char>('0' + (code & 7));
    } else if (cp == U'\t') {
      out += "    ";
    } else {
      out += '?';
    }
  }
}

std::string _esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  _esc_into(out, text);
  return out;
}

double width_of(std::string_view text, std::string_view font, double size) {
  // Counts code points rather than bytes, so an accented letter stored in two bytes is measured as
  // one character.
  return _estimate(text::length(text), font, size);
}

}  // namespace quenbase::pdfw
