// Number formatting and UTF-8 decoding for the PDF writer.
//
// std::to_chars never consults the locale, unlike printf and iostreams, which
// would write "595,28" once a GUI toolkit has set a German or French locale.
#include <charconv>
#include <system_error>

#include "quenbase/pdfw/format_p.hpp"

namespace quenbase::pdfw {

namespace {

// Wide enough for the fixed form of the largest double (309 integer digits).
constexpr std::size_t NUMBER_BUFFER = 400;

}  // namespace

void _put_fixed(std::string& out, double v, int decimals) {
  char buf[NUMBER_BUFFER];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

void _put_general(std::string& out, double v) {
  char buf[NUMBER_BUFFER];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  out.append(buf, res.ptr);
}

void _put_int(std::string& out, long long v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void _put_colour(std::string& out, Colour c) {
  _put_fixed(out, c.r, 3);
  out += ' ';
  _put_fixed(out, c.g, 3);
  out += ' ';
  _put_fixed(out, c.b, 3);
}

}  // namespace quenbase::pdfw
