// The scalar twins of the byte searches (see scan.hpp): plain C++, what a machine
// without SSE2 or NEON runs, and the tails (the last bytes, fewer than a block) of
// the SSE2 and NEON twins. Inline, as the searches are called for short hops all the time.
// Each search is described here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quenbase::text::scan::scalar {

// Helpers of the twins below.
inline bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// Eight bytes at a time in a machine word, in whatever byte order the machine
// has: a word that may hold what is searched for is then read byte by byte.
constexpr std::uint64_t EACH_BYTE = 0x0101010101010101ULL, HIGH_BITS = 0x8080808080808080ULL;
inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
// Not zero when a byte of `w` is below `limit` (at most 0x80).
inline std::uint64_t any_below(std::uint64_t w, unsigned char limit) {
  return (w - EACH_BYTE * limit) & ~w & HIGH_BITS;
}
// Not zero when a byte of `w` is `c`.
inline std::uint64_t any_equal(std::uint64_t w, char c) {
  return any_below(w ^ (EACH_BYTE * static_cast<unsigned char>(c)), 1);
}
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_word_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }
inline char case_bit(char c) { return c >= 'a' && c <= 'z' ? 0x20 : 0; }

// The byte loops that finish three of the searches below once whole words are
// passed over; the vector twins finish with them too, their tails being shorter
// than a word or two.
// find_pair over the positions [from, stop) that have a byte after them; `stop` when none.
inline std::size_t pair_by_byte(std::string_view s, std::size_t from, std::size_t stop, char first, char second) {
  const char fold_first = case_bit(first), fold_second = case_bit(second);
  for (std::size_t pos = from; pos < stop && pos + 1 < s.size(); ++pos)
    if ((s[pos] | fold_first) == first && (s[pos + 1] | fold_second) == second) return pos;
  return stop;
}
inline std::size_t line_break_by_byte(std::string_view s, std::size_t from, std::size_t end) {
  std::size_t pos = from;
  while (pos < end && !is_line_break(s[pos])) ++pos;
  return pos;
}
inline std::size_t control_or_by_byte(std::string_view s, std::size_t from, char a, char b) {
  for (std::size_t pos = from; pos < s.size(); ++pos)
    if (static_cast<unsigned char>(s[pos]) < 0x20 || s[pos] == a || s[pos] == b) return pos;
  return s.size();
}

// The first `c` at or after `from`.
inline std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return s.size();
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

// The first position at or after `from` where `first` stands and `second` follows;
// each of the two, when a lower-case ASCII letter, matches its capital too.
inline std::size_t find_pair(std::string_view s, std::size_t from, char first, char second) {
  const std::uint64_t fold_first = EACH_BYTE * static_cast<unsigned char>(case_bit(first));
  std::size_t pos = from;
  // Each word is read with the byte after it, which a pair may end on.
  for (; pos + 8 < s.size(); pos += 8)
    if (any_equal(word_at(s.data() + pos) | fold_first, first))
      if (const std::size_t hit = pair_by_byte(s, pos, pos + 8, first, second); hit < pos + 8) return hit;
  return pair_by_byte(s, pos, s.size(), first, second);
}

// The first CR or LF in [from, end).
inline std::size_t find_line_break(std::string_view s, std::size_t from, std::size_t end) {
  if (from >= end) return end;
  std::size_t pos = from;
  for (; pos + 8 <= end; pos += 8)
    if (const std::uint64_t w = word_at(s.data() + pos); any_equal(w, '\n') | any_equal(w, '\r')) break;
  return line_break_by_byte(s, pos, end);
}

// `out` with every position appended, in text order, that is just past a CR or LF
// at or after `from` and at which `first` and then `second` stand: the lines (but
// the first) that begin with them.
inline std::vector<std::size_t> find_lines_beginning(std::string_view s, std::size_t from, char first, char second,
                                                     std::vector<std::size_t> out) {
  const char* d = s.data();
  for (std::size_t i = from; i + 2 < s.size(); ++i)
    if (is_line_break(d[i]) && d[i + 1] == first && d[i + 2] == second) out.push_back(i + 1);
  return out;
}

// The first byte from 0x80 up in [from, end): where a run of ASCII ends.
inline std::size_t find_non_ascii(std::string_view s, std::size_t from, std::size_t end) {
  if (from >= end) return end;
  std::size_t pos = from;
  for (; pos + 8 <= end; pos += 8)
    if ((word_at(s.data() + pos) & HIGH_BITS) != 0) break;
  while (pos < end && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

// The first byte in [from, end) that is from 0x80 up or is `stop`.
inline std::size_t find_non_ascii_or(std::string_view s, std::size_t from, std::size_t end, char stop) {
  if (from >= end) return end;
  std::size_t pos = from;
  while (pos < end && s[pos] != stop && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

// The first byte at or after `from` that is from 0x80 up, ASCII white space
// (space, tab to carriage return) or one of `stops` (at most eight of them).
inline std::size_t find_space_non_ascii_or(std::string_view s, std::size_t from, std::string_view stops) {
  const char* d = s.data();
  for (std::size_t pos = from; pos < s.size(); ++pos) {
    const char c = d[pos];
    if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r') ||
        stops.find(c) != std::string_view::npos)
      return pos;
  }
  return s.size();
}

// The first byte at or after `from` that is a control character (below 0x20),
// `a` or `b`.
inline std::size_t find_control_or(std::string_view s, std::size_t from, char a, char b) {
  std::size_t pos = from;
  for (; pos + 8 <= s.size(); pos += 8)
    if (const std::uint64_t w = word_at(s.data() + pos); any_below(w, 0x20) | any_equal(w, a) | any_equal(w, b)) break;
  return control_or_by_byte(s, pos, a, b);
}

// How many bytes of `s` are control characters (below 0x20) or `a`.
inline std::size_t count_control_or(std::string_view s, char a) {
  constexpr std::uint64_t LOW_BITS = ~HIGH_BITS;
  const std::uint64_t each_a = EACH_BYTE * static_cast<unsigned char>(a);
  std::size_t count = 0, pos = 0;
  for (; pos + 8 <= s.size(); pos += 8) {
    const std::uint64_t w = word_at(s.data() + pos), x = w ^ each_a;
    // Exact for each byte, no borrow between bytes: the high bit of a byte of
    // `below` is set when that byte is below 0x20, of `equal` when it is `a`.
    const std::uint64_t below = ~(((w & LOW_BITS) + EACH_BYTE * (0x80 - 0x20)) | w) & HIGH_BITS;
    const std::uint64_t equal = ~(((x & LOW_BITS) + LOW_BITS) | x) & HIGH_BITS;
    // One bit a byte, summed by the multiplication into the top byte.
    count += static_cast<std::size_t>((((below | equal) >> 7) * EACH_BYTE) >> 56);
  }
  for (; pos < s.size(); ++pos)
    count += static_cast<unsigned char>(s[pos]) < 0x20 || s[pos] == a;
  return count;
}

// Copies `s` from `from` up to the first `stop` (or the end) to `out`, advances
// `out` past what it copied and returns where it stopped. Up to sixteen bytes
// beyond what it keeps may be written: `out` needs that much room to spare.
inline std::size_t copy_until(std::string_view s, std::size_t from, char stop, char*& out) {
  if (from >= s.size()) return s.size();
  const std::size_t end = find_byte(s, from, stop);
  std::memcpy(out, s.data() + from, end - from);
  out += end - from;
  return end;
}

// Offsets from `begin` of the places in [begin, end) where a word may begin: each
// ASCII letter that begins a run of ASCII word characters (letters, digits, "_"),
// and each byte that is `lead_a` or `lead_b` (the first bytes of characters beyond
// ASCII that count as letters too), in text order; returns how many. `prev_word`
// says whether the byte before `begin` is an ASCII word character, and is updated
// to the last byte of the range. Up to eight offsets beyond the count may be
// written: `out` needs room for (end - begin) + 8.
inline std::size_t find_word_starts(std::string_view s, std::size_t begin, std::size_t end, char lead_a, char lead_b,
                                    bool& prev_word, std::uint32_t* out) {
  std::size_t count = 0;
  for (std::size_t pos = begin; pos < end; ++pos) {
    const char c = s[pos];
    if ((is_ascii_letter(c) && !prev_word) || c == lead_a || c == lead_b)
      out[count++] = static_cast<std::uint32_t>(pos - begin);
    prev_word = is_ascii_word_char(c);
  }
  return count;
}

}  // namespace quenbase::text::scan::scalar
