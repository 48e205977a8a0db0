// The SSE2 twins of the byte searches (see scan.hpp; each is described at its
// scalar twin): sixteen bytes per test, and four such tests per step where what
// is looked for is rare. Each hands the last bytes (fewer than a block) to its
// scalar twin. Included by scan.hpp only where SSE2 is there.
#pragma once

#include "quenbase/text/scan_scalar_p.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::text::scan::sse2 {

// Helpers of the twins below.

inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned bits_of(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }
inline std::uint64_t bits64(__m128i a, __m128i b, __m128i c, __m128i d) {
  return std::uint64_t{bits_of(a)} | std::uint64_t{bits_of(b)} << 16 | std::uint64_t{bits_of(c)} << 32 |
         std::uint64_t{bits_of(d)} << 48;
}
inline std::size_t first_bit(std::uint64_t bits) { return static_cast<std::size_t>(std::countr_zero(bits)); }

// Set where the byte is CR or LF.
inline __m128i line_breaks(__m128i v) {
  return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
}

// Inline for the short hops between the bytes of one tag, the library for long
// ones: a library call per hop would cost more than the hop.
inline std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t pos = from;
  const __m128i cc = _mm_set1_epi8(c);
  for (const std::size_t stop = std::min(n, from + 64); pos + 16 <= stop; pos += 16)
    if (const unsigned hits = bits_of(_mm_cmpeq_epi8(load(d + pos), cc)); hits != 0) return pos + first_bit(hits);
  return scalar::find_byte(s, pos, c);
}

// Tags stand a few bytes apart in HTML, so a library search per "<" would cost a
// call for each; this tests both bytes of sixteen positions at once.
inline std::size_t find_pair(std::string_view s, std::size_t from, char first, char second) {
  const char* d = s.data();
  const std::size_t n = s.size();
  const __m128i f = _mm_set1_epi8(first), sc = _mm_set1_epi8(second);
  const __m128i ff = _mm_set1_epi8(scalar::case_bit(first)), fs = _mm_set1_epi8(scalar::case_bit(second));
  auto pairs_at = [&](std::size_t at) {
    const __m128i here = _mm_or_si128(load(d + at), ff);
    const __m128i next = _mm_or_si128(load(d + at + 1), fs);
    return _mm_and_si128(_mm_cmpeq_epi8(here, f), _mm_cmpeq_epi8(next, sc));
  };
  std::size_t pos = from;
  // Sixteen positions per test for the first hops, which are mostly short (inside
  // a tag); then sixty-four, for a pair that is rare (":/" in a whole body).
  for (const std::size_t stop = std::min(n, from + 64); pos + 17 <= stop; pos += 16)
    if (const unsigned hits = bits_of(pairs_at(pos)); hits != 0) return pos + first_bit(hits);
  for (; pos + 65 <= n; pos += 64) {
    const __m128i a = pairs_at(pos), b = pairs_at(pos + 16), c = pairs_at(pos + 32), e = pairs_at(pos + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e))) == 0) continue;
    return pos + first_bit(bits64(a, b, c, e));
  }
  for (; pos + 17 <= n; pos += 16)
    if (const unsigned hits = bits_of(pairs_at(pos)); hits != 0) return pos + first_bit(hits);
  return scalar::pair_by_byte(s, pos, n, first, second);
}

// A header line or a body can run for megabytes without a line break. Lines are
// mostly short, so the first block of four mostly holds a break: the bits of
// each block are taken at once rather than tested together first.
inline std::size_t find_line_break(std::string_view s, std::size_t from, std::size_t end) {
  const char* d = s.data();
  auto breaks_at = [d](std::size_t p) { return bits_of(line_breaks(load(d + p))); };
  std::size_t pos = from;
  for (; pos + 64 <= end; pos += 64) {
    const unsigned a = breaks_at(pos), b = breaks_at(pos + 16), c = breaks_at(pos + 32), e = breaks_at(pos + 48);
    if ((a | b | c | e) == 0) continue;
    return pos + first_bit(std::uint64_t{a} | std::uint64_t{b} << 16 | std::uint64_t{c} << 32 |
                                  std::uint64_t{e} << 48);
  }
  for (; pos + 16 <= end; pos += 16)
    if (const unsigned hits = breaks_at(pos); hits != 0) return pos + first_bit(hits);
  return scalar::line_break_by_byte(s, pos, end);
}

inline std::vector<std::size_t> find_lines_beginning(std::string_view s, std::size_t from, char first, char second,
                                                     std::vector<std::size_t> out) {
  const char* d = s.data();
  const std::size_t n = s.size();
  // One bit per candidate of the sixteen at `p`: a line break, then the two bytes.
  const __m128i f = _mm_set1_epi8(first), sc = _mm_set1_epi8(second);
  auto starts_bits = [&](std::size_t p) -> std::uint64_t {
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(load(d + p + 1), f), _mm_cmpeq_epi8(load(d + p + 2), sc));
    return bits_of(_mm_and_si128(line_breaks(load(d + p)), pair));
  };
  auto take = [&](std::size_t p, std::uint64_t bits) {
    for (; bits != 0; bits &= bits - 1) out.push_back(p + first_bit(bits) + 1);
  };
  std::size_t i = from;  // candidate line break
  // Such lines may stand close together (the delimiters of many small parts): the
  // bits of four blocks are gathered and taken at once.
  for (; i + 66 <= n; i += 64) {
    const std::uint64_t bits =
        starts_bits(i) | starts_bits(i + 16) << 16 | starts_bits(i + 32) << 32 | starts_bits(i + 48) << 48;
    if (bits != 0) take(i, bits);
  }
  for (; i + 18 <= n; i += 16) take(i, starts_bits(i));
  return scalar::find_lines_beginning(s, i, first, second, std::move(out));
}

// Mail is mostly ASCII (base64 and markup above all): sixty-four bytes per step.
inline std::size_t find_non_ascii(std::string_view s, std::size_t from, std::size_t end) {
  const char* d = s.data();
  std::size_t pos = from;
  for (; pos + 64 <= end; pos += 64) {
    const __m128i a = load(d + pos), b = load(d + pos + 16), c = load(d + pos + 32), e = load(d + pos + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e))) == 0) continue;
    return pos + first_bit(bits64(a, b, c, e));
  }
  for (; pos + 16 <= end; pos += 16)
    if (const unsigned high = bits_of(load(d + pos)); high != 0) return pos + first_bit(high);
  return scalar::find_non_ascii(s, pos, end);
}

inline std::size_t find_non_ascii_or(std::string_view s, std::size_t from, std::size_t end, char stop) {
  const __m128i st = _mm_set1_epi8(stop);
  std::size_t pos = from;
  for (; pos + 16 <= end; pos += 16) {
    // The sign bit of a byte from 0x80 up, or all bits of a `stop`.
    const __m128i v = load(s.data() + pos);
    if (const unsigned hits = bits_of(_mm_or_si128(v, _mm_cmpeq_epi8(v, st))); hits != 0) return pos + first_bit(hits);
  }
  return scalar::find_non_ascii_or(s, pos, end, stop);
}

// Web addresses run to hundreds of bytes.
inline std::size_t find_space_non_ascii_or(std::string_view s, std::size_t from, std::string_view stops) {
  const char* d = s.data();
  const std::size_t n = s.size();
  __m128i stop[8];
  const std::size_t count = std::min<std::size_t>(stops.size(), 8);
  for (std::size_t k = 0; k < count; ++k) stop[k] = _mm_set1_epi8(stops[k]);
  std::size_t pos = from;
  for (; pos + 16 <= n; pos += 16) {
    // Signed comparisons: bytes from 0x80 up are negative.
    const __m128i v = load(d + pos);
    __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1))));
    for (std::size_t k = 0; k < count; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, stop[k]));
    if (const unsigned bits = bits_of(hit); bits != 0) return pos + first_bit(bits);
  }
  return scalar::find_space_non_ascii_or(s, pos, stops.substr(0, count));
}

inline std::size_t find_control_or(std::string_view s, std::size_t from, char a, char b) {
  const __m128i aa = _mm_set1_epi8(a), bb = _mm_set1_epi8(b), control = _mm_set1_epi8(0x1F);
  std::size_t pos = from;
  for (; pos + 16 <= s.size(); pos += 16) {
    const __m128i v = load(s.data() + pos);
    // v <= 0x1F, unsigned: the larger of v and 0x1F is 0x1F.
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, control), control),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, aa), _mm_cmpeq_epi8(v, bb)));
    if (const unsigned bits = bits_of(hit); bits != 0) return pos + first_bit(bits);
  }
  return scalar::control_or_by_byte(s, pos, a, b);
}

// Sixteen bytes are stored at a time, stop or not: the text between two tags is
// mostly short, and one store costs less than finding the stop first.
inline std::size_t copy_until(std::string_view s, std::size_t from, char stop, char*& out) {
  const char* d = s.data();
  const __m128i c = _mm_set1_epi8(stop);
  std::size_t pos = from;
  for (; pos + 16 <= s.size(); pos += 16, out += 16) {
    const __m128i v = load(d + pos);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (const unsigned bits = bits_of(_mm_cmpeq_epi8(v, c)); bits != 0) {
      const std::size_t k = first_bit(bits);
      out += k;
      return pos + k;
    }
  }
  return scalar::copy_until(s, pos, stop, out);
}

// The baseline instruction set has no population count; std::popcount then calls
// a library function that costs more than the scan around it.
inline std::size_t bits_set(std::uint64_t x) {
#ifdef __POPCNT__
  return static_cast<std::size_t>(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
#endif
}

// Appends base + the index of each set bit of `bits` to `out` at `count`. Eight are
// written whether or not there are eight, so that the usual case takes no branch
// on the text; `out` has room for them.
inline void append_bit_positions(std::uint64_t bits, std::uint32_t base, std::uint32_t* out, std::size_t& count) {
  const std::size_t total = bits_set(bits);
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
inline Classes16 classify16(const char* d, __m128i lead_a, __m128i lead_b) {
  // Signed comparisons: bytes from 0x80 up are negative, so never letters or digits.
  const __m128i v = load(d);
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
  const __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(v, lead_a), _mm_cmpeq_epi8(v, lead_b));
  return {bits_of(word), bits_of(letter), bits_of(lead)};
}

// Sixty-four bytes at a time, with no branch that depends on the text.
inline std::size_t find_word_starts(std::string_view s, std::size_t begin, std::size_t end, char lead_a, char lead_b,
                                    bool& prev_word, std::uint32_t* out) {
  const char* d = s.data();
  const __m128i la = _mm_set1_epi8(lead_a), lb = _mm_set1_epi8(lead_b);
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

}  // namespace quenbase::text::scan::sse2