// Helpers shared by the PDF writer's units: locale-free number formatting,
// escaping and the atomic write. Not part of the writer's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quenbase/pdfw.hpp"
#include "quenbase/text.hpp"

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
