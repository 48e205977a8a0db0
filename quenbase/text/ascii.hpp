// ASCII helpers for the protocol parts of mail: header syntax, escapes, names.
// They look at bytes and know nothing of Unicode (see quenbase/text.hpp for that).
#pragma once

#include "quenbase/text/scan.hpp"

#include <string_view>

namespace quenbase::text {

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether every byte of `s` is below 0x80.
inline bool is_ascii(std::string_view s) { return scan::find_non_ascii(s, 0, s.size()) == s.size(); }

// `c` with an ASCII capital made small; every other byte as it is.
constexpr char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// White space inside header values: space and tab.
constexpr bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// `s` without the spaces and tabs at either end.
constexpr std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace quenbase::text
