// Helpers shared by the PDF writer's units: locale-free number formatting and a
// small UTF-8 decoder. Not part of the writer's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quenbase/pdfw.hpp"

namespace quenbase::pdfw {

// Appends `v` with exactly `decimals` decimals, rounded as printf's "%.*f" would
// in the "C" locale (a negative value that rounds to zero keeps its sign).
void _put_fixed(std::string& out, double v, int decimals);

// Appends `v` as printf's "%g" would in the "C" locale: at most six significant
// digits, trailing zeros and a trailing decimal point dropped.
void _put_general(std::string& out, double v);

// Appends a decimal integer without leading zeros.
void _put_int(std::string& out, long long v);

// Appends "r g b", each component with three decimals.
void _put_colour(std::string& out, Colour c);

// Decodes the code point that starts at byte `pos` of UTF-8 `s` and advances `pos`
// past it. An ill-formed byte decodes as U+FFFD and advances by one, so every byte
// of the text is consumed exactly once.
char32_t _next_code_point(std::string_view s, std::size_t& pos);

// Number of code points of `s`, decoded as _next_code_point does.
std::size_t _length(std::string_view s);

// True for the characters that Unicode counts as white space.
bool _is_space(char32_t cp);

// Appends the escaped form of `text` (see _esc).
void _esc_into(std::string& out, std::string_view text);

// AVG fraction of `font`, 0.5 for a name the table lacks.
double _avg(std::string_view font);

// Width estimate of `chars` code points in `font` at `size`.
inline double _estimate(std::size_t chars, std::string_view font, double size) {
  return static_cast<double>(chars) * _avg(font) * size;
}

// Writes `bytes` to `path` by way of a temporary file in the same folder.
void _write_atomically(const std::string& path, std::string_view bytes);

}  // namespace quenbase::pdfw
