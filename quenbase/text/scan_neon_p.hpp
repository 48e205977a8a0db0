// The NEON twins of the byte searches (see scan.hpp; each is described at its
// scalar twin), for 64-bit ARM: sixteen bytes per test, and four such tests per
// step where what is looked for is rare, as the SSE2 twins do. NEON has no
// instruction that gathers one bit per byte, so a block is first tested whole
// (the largest byte of the hits), and its bits are gathered only when it holds a
// hit. Each hands the last bytes (fewer than a block) to its scalar twin.
// Included by scan.hpp only where NEON is there.
#pragma once

#include "quenbase/text/scan_scalar_p.hpp"

#include <arm_neon.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::text::scan::neon {

// Helpers of the twins below. A comparison sets every bit of a byte that holds.

inline uint8x16_t load(const char* p) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)); }
inline uint8x16_t splat(char c) { return vdupq_n_u8(static_cast<std::uint8_t>(c)); }
inline bool any(uint8x16_t hits) { return vmaxvq_u8(hits) != 0; }
// Bit i: whether byte i of `hits` is set.
inline unsigned bits_of(uint8x16_t hits) {
  static constexpr std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t w = vandq_u8(hits, vld1q_u8(weights));
  return static_cast<unsigned>(vaddv_u8(vget_low_u8(w))) | static_cast<unsigned>(vaddv_u8(vget_high_u8(w))) << 8;
}
inline std::uint64_t bits64(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  return std::uint64_t{bits_of(a)} | std::uint64_t{bits_of(b)} << 16 | std::uint64_t{bits_of(c)} << 32 |
         std::uint64_t{bits_of(d)} << 48;
}
inline std::size_t first_bit(std::uint64_t bits) { return static_cast<std::size_t>(std::countr_zero(bits)); }
inline uint8x16_t high_bit(uint8x16_t v) { return vcltzq_s8(vreinterpretq_s8_u8(v)); }
inline uint8x16_t line_breaks(uint8x16_t v) { return vorrq_u8(vceqq_u8(v, splat('\r')), vceqq_u8(v, splat('\n'))); }
inline uint8x16_t control(uint8x16_t v) { return vcleq_u8(v, vdupq_n_u8(0x1F)); }

inline std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t pos = from;
  const uint8x16_t cc = splat(c);
  for (const std::size_t stop = std::min(n, from + 64); pos + 16 <= stop; pos += 16)
    if (const uint8x16_t hits = vceqq_u8(load(d + pos), cc); any(hits)) return pos + first_bit(bits_of(hits));
  return scalar::find_byte(s, pos, c);
}

inline std::size_t find_pair(std::string_view s, std::size_t from, char first, char second) {
  const char* d = s.data();
  const std::size_t n = s.size();
  const uint8x16_t f = splat(first), sc = splat(second);
  const uint8x16_t ff = splat(scalar::case_bit(first)), fs = splat(scalar::case_bit(second));
  auto pairs_at = [&](std::size_t at) {
    const uint8x16_t here = vorrq_u8(load(d + at), ff);
    const uint8x16_t next = vorrq_u8(load(d + at + 1), fs);
    return vandq_u8(vceqq_u8(here, f), vceqq_u8(next, sc));
  };
  std::size_t pos = from;
  for (const std::size_t stop = std::min(n, from + 64); pos + 17 <= stop; pos += 16)
    if (const uint8x16_t hits = pairs_at(pos); any(hits)) return pos + first_bit(bits_of(hits));
  for (; pos + 65 <= n; pos += 64) {
    const uint8x16_t a = pairs_at(pos), b = pairs_at(pos + 16), c = pairs_at(pos + 32), e = pairs_at(pos + 48);
    if (!any(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, e)))) continue;
    return pos + first_bit(bits64(a, b, c, e));
  }
  for (; pos + 17 <= n; pos += 16)
    if (const uint8x16_t hits = pairs_at(pos); any(hits)) return pos + first_bit(bits_of(hits));
  return scalar::pair_by_byte(s, pos, n, first, second);
}

inline std::size_t find_line_break(std::string_view s, std::size_t from, std::size_t end) {
  const char* d = s.data();
  auto breaks_at = [d](std::size_t p) { return line_breaks(load(d + p)); };
  std::size_t pos = from;
  for (; pos + 64 <= end; pos += 64) {
    const uint8x16_t a = breaks_at(pos), b = breaks_at(pos + 16), c = breaks_at(pos + 32), e = breaks_at(pos + 48);
    if (!any(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, e)))) continue;
    return pos + first_bit(bits64(a, b, c, e));
  }
  for (; pos + 16 <= end; pos += 16)
    if (const uint8x16_t hits = breaks_at(pos); any(hits)) return pos + first_bit(bits_of(hits));
  return scalar::line_break_by_byte(s, pos, end);
}

inline std::vector<std::size_t> find_lines_beginning(std::string_view s, std::size_t from, char first, char second,
                                                     std::vector<std::size_t> out) {
  const char* d = s.data();
  const std::size_t n = s.size();
  const uint8x16_t f = splat(first), sc = splat(second);
  // Set for each candidate of the sixteen at `p`: a line break, then the two bytes.
  auto starts_at = [&](std::size_t p) {
    const uint8x16_t pair = vandq_u8(vceqq_u8(load(d + p + 1), f), vceqq_u8(load(d + p + 2), sc));
    return vandq_u8(line_breaks(load(d + p)), pair);
  };
  auto take = [&](std::size_t p, std::uint64_t bits) {
    for (; bits != 0; bits &= bits - 1) out.push_back(p + first_bit(bits) + 1);
  };
  std::size_t i = from;  // candidate line break
  for (; i + 66 <= n; i += 64) {
    const uint8x16_t a = starts_at(i), b = starts_at(i + 16), c = starts_at(i + 32), e = starts_at(i + 48);
    if (any(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, e)))) take(i, bits64(a, b, c, e));
  }
  for (; i + 18 <= n; i += 16)
    if (const uint8x16_t hits = starts_at(i); any(hits)) take(i, bits_of(hits));
  return scalar::find_lines_beginning(s, i, first, second, std::move(out));
}

inline std::size_t find_non_ascii(std::string_view s, std::size_t from, std::size_t end) {
  const char* d = s.data();
  std::size_t pos = from;
  for (; pos + 64 <= end; pos += 64) {
    const uint8x16_t a = load(d + pos), b = load(d + pos + 16), c = load(d + pos + 32), e = load(d + pos + 48);
    // The largest byte is below 0x80 when all four blocks are ASCII.
    if (vmaxvq_u8(vmaxq_u8(vmaxq_u8(a, b), vmaxq_u8(c, e))) < 0x80) continue;
    return pos + first_bit(bits64(high_bit(a), high_bit(b), high_bit(c), high_bit(e)));
  }
  for (; pos + 16 <= end; pos += 16)
    if (const uint8x16_t v = load(d + pos); vmaxvq_u8(v) >= 0x80) return pos + first_bit(bits_of(high_bit(v)));
  return scalar::find_non_ascii(s, pos, end);
}

inline std::size_t find_non_ascii_or(std::string_view s, std::size_t from, std::size_t end, char stop) {
  const uint8x16_t st = splat(stop);
  std::size_t pos = from;
  for (; pos + 16 <= end; pos += 16) {
    const uint8x16_t v = load(s.data() + pos);
    if (const uint8x16_t hits = vorrq_u8(high_bit(v), vceqq_u8(v, st)); any(hits))
      return pos + first_bit(bits_of(hits));
  }
  return scalar::find_non_ascii_or(s, pos, end, stop);
}

inline std::size_t find_space_non_ascii_or(std::string_view s, std::size_t from, std::string_view stops) {
  const char* d = s.data();
  const std::size_t n = s.size();
  uint8x16_t stop[8];
  const std::size_t count = std::min<std::size_t>(stops.size(), 8);
  for (std::size_t k = 0; k < count; ++k) stop[k] = splat(stops[k]);
  std::size_t pos = from;
  for (; pos + 16 <= n; pos += 16) {
    const uint8x16_t v = load(d + pos);
    // From 0x80 up, a space, or a byte from tab to carriage return.
    uint8x16_t hit = vorrq_u8(high_bit(v), vceqq_u8(v, splat(' ')));
    hit = vorrq_u8(hit, vcleq_u8(vsubq_u8(v, splat('\t')), vdupq_n_u8('\r' - '\t')));
    for (std::size_t k = 0; k < count; ++k) hit = vorrq_u8(hit, vceqq_u8(v, stop[k]));
    if (any(hit)) return pos + first_bit(bits_of(hit));
  }
  return scalar::find_space_non_ascii_or(s, pos, stops.substr(0, count));
}

inline std::size_t find_control_or(std::string_view s, std::size_t from, char a, char b) {
  const uint8x16_t aa = splat(a), bb = splat(b);
  std::size_t pos = from;
  for (; pos + 16 <= s.size(); pos += 16) {
    const uint8x16_t v = load(s.data() + pos);
    const uint8x16_t hit = vorrq_u8(control(v), vorrq_u8(vceqq_u8(v, aa), vceqq_u8(v, bb)));
    if (any(hit)) return pos + first_bit(bits_of(hit));
  }
  return scalar::control_or_by_byte(s, pos, a, b);
}

inline std::size_t count_control_or(std::string_view s, char a) {
  const uint8x16_t aa = splat(a);
  std::size_t count = 0, pos = 0;
  while (pos + 16 <= s.size()) {
    // Each byte of `hits` counts its lane's hits; 255 blocks at most, so none wraps.
    uint8x16_t hits = vdupq_n_u8(0);
    for (int block = 0; block < 255 && pos + 16 <= s.size(); ++block, pos += 16) {
      const uint8x16_t v = load(s.data() + pos);
      hits = vsubq_u8(hits, vorrq_u8(control(v), vceqq_u8(v, aa)));  // a hit is 0xFF, -1
    }
    count += vaddlvq_u8(hits);
  }
  return count + scalar::count_control_or(s.substr(pos), a);
}

inline std::size_t copy_until(std::string_view s, std::size_t from, char stop, char*& out) {
  const char* d = s.data();
  const uint8x16_t c = splat(stop);
  std::size_t pos = from;
  for (; pos + 16 <= s.size(); pos += 16, out += 16) {
    const uint8x16_t v = load(d + pos);
    vst1q_u8(reinterpret_cast<std::uint8_t*>(out), v);
    if (const uint8x16_t hits = vceqq_u8(v, c); any(hits)) {
      const std::size_t k = first_bit(bits_of(hits));
      out += k;
      return pos + k;
    }
  }
  return scalar::copy_until(s, pos, stop, out);
}

// Appends base + the index of each set bit of `bits` to `out` at `count`. Eight are
// written whether or not there are eight, so that the usual case takes no branch
// on the text; `out` has room for them.
inline void append_bit_positions(std::uint64_t bits, std::uint32_t base, std::uint32_t* out, std::size_t& count) {
  const auto total = static_cast<std::size_t>(std::popcount(bits));
  std::uint32_t* o = out + count;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    o[i] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
  }
  for (o += 8; bits != 0; bits &= bits - 1) *o++ = base + static_cast<std::uint32_t>(std::countr_zero(bits));
  count += total;
}

// Bit i: whether byte i of the sixteen at `d` is an ASCII word character, an ASCII
// letter, or one of the two lead bytes.
struct Classes16 {
  std::uint32_t word, letter, lead;
};
inline Classes16 classify16(const char* d, uint8x16_t lead_a, uint8x16_t lead_b) {
  // Unsigned ranges: bytes from 0x80 up stay above 'z' when folded, so are never letters or digits.
  const uint8x16_t v = load(d);
  const uint8x16_t folded = vorrq_u8(v, vdupq_n_u8(0x20));
  const uint8x16_t letter = vcleq_u8(vsubq_u8(folded, splat('a')), vdupq_n_u8('z' - 'a'));
  const uint8x16_t digit = vcleq_u8(vsubq_u8(v, splat('0')), vdupq_n_u8(9));
  const uint8x16_t word = vorrq_u8(vorrq_u8(letter, digit), vceqq_u8(v, splat('_')));
  const uint8x16_t lead = vorrq_u8(vceqq_u8(v, lead_a), vceqq_u8(v, lead_b));
  return {bits_of(word), bits_of(letter), bits_of(lead)};
}

// Sixty-four bytes at a time, with no branch that depends on the text.
inline std::size_t find_word_starts(std::string_view s, std::size_t begin, std::size_t end, char lead_a, char lead_b,
                                    bool& prev_word, std::uint32_t* out) {
  const char* d = s.data();
  const uint8x16_t la = splat(lead_a), lb = splat(lead_b);
  std::size_t count = 0, pos = begin;
  for (; pos + 64 <= end; pos += 64) {
    std::uint64_t word = 0, letter = 0, lead = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const Classes16 c = classify16(d + pos + 16 * static_cast<std::size_t>(k), la, lb);
      word |= std::uint64_t{c.word} << (16 * k);
      letter |= std::uint64_t{c.letter} << (16 * k);
      lead |= std::uint64_t{c.lead} << (16 * k);
    }
    const std::uint64_t run_starts = word & ~((word << 1) | (prev_word ? 1u : 0u));
    prev_word = (word >> 63) != 0;
    append_bit_positions((run_starts & letter) | lead, static_cast<std::uint32_t>(pos - begin), out, count);
  }
  const auto offset = static_cast<std::uint32_t>(pos - begin);
  const std::size_t tail = scalar::find_word_starts(s, pos, end, lead_a, lead_b, prev_word, out + count);
  for (std::size_t k = count; k < count + tail; ++k) out[k] += offset;
  return count + tail;
}

}  // namespace quenbase::text::scan::neon
