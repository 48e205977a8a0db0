// Number formatting and UTF-8 decoding for the PDF writer.
//
// std::to_chars never consults the locale, unlike printf and iostreams, which
// would write "595,28" once a GUI toolkit has set a German or French locale.
#include <charconv>
#include <system_error>

#include "quenbase/pdfw/format.hpp"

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

char32_t _next_code_point(std::string_view s, std::size_t& pos) {
  constexpr char32_t BAD = U'\uFFFD';
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return BAD;
  }
  if (s.size() - pos <= need) {
    ++pos;
    return BAD;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return BAD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++pos;
    return BAD;
  }
  pos += need + 1;
  return cp;
}

std::size_t _length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) {
    // Bytes below 0x80 are whole characters; only the rest needs decoding.
    if (static_cast<unsigned char>(s[pos]) < 0x80)
      ++pos;
    else
      _next_code_point(s, pos);
  }
  return n;
}

bool _is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace quenbase::pdfw
