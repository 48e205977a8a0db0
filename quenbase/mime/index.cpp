#include "quenbase/mime/index.hpp"

#include "quenbase/text/keyed_hash.hpp"

#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quenbase::mime::detail {


// The first CR or LF in [pos, end) of `s`, or `end`; sixteen bytes at a time where
// SSE2 is there.
std::size_t find_line_break(std::string_view s, std::size_t pos, std::size_t end) {
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; pos + 16 <= end; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
    const auto hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    if (hits != 0) return pos + static_cast<std::size_t>(std::countr_zero(hits));
  }
#endif
  while (pos < end && s[pos] != '\n' && s[pos] != '\r') ++pos;
  return pos;
}


LineReader::LineReader(std::string_view text)
    : s_(text), has_cr_(std::memchr(text.data(), '\r', text.size()) != nullptr) {}

Line LineReader::at(std::size_t pos, std::size_t end) const {
  std::size_t eol;
  if (!has_cr_) {
    const void* nl = std::memchr(s_.data() + pos, '\n', end - pos);
    eol = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s_.data()) : end;
  } else {
    eol = find_line_break(s_, pos, end);
  }
  std::size_t next = eol;
  if (next < end) next += (s_[next] == '\r' && next + 1 < end && s_[next + 1] == '\n') ? 2 : 1;
  return {pos, eol, next};
}

DelimiterIndex::DelimiterIndex(std::string_view s, const LineReader& lines) : slots_(1024, 0) {
  // Line starts and their groups, in text order; kept apart to save memory on
  // texts made of little else than such lines.
  std::vector<std::size_t> begins;
  std::vector<std::uint32_t> group_of;
  const text::KeyedHash hasher;
  for (std::size_t pos = 0; pos < s.size();) {
    const Line l = lines.at(pos, s.size());
    if (l.end - l.begin >= 2 && s[l.begin] == '-' && s[l.begin + 1] == '-') {
      std::string_view token = s.substr(l.begin + 2, l.end - l.begin - 2);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      const std::size_t h = hasher(token);
      std::size_t slot = find(token, h);
      if (slots_[slot] == 0) {
        if ((groups_.size() + 1) * 2 > slots_.size()) {
          grow();
          slot = find(token, h);
        }
        groups_.push_back({h, token});
        slots_[slot] = static_cast<std::uint32_t>(groups_.size());
      }
      const std::uint32_t g = slots_[slot] - 1;
      ++groups_[g].count;
      begins.push_back(l.begin);
      group_of.push_back(g);
    }
    pos = l.next;
  }
  // A counting sort by group keeps each group in text order.
  std::size_t offset = 0;
  for (Group& g : groups_) {
    g.first = offset;
    offset += g.count;
    g.count = 0;
  }
  entries_.resize(begins.size());
  for (std::size_t i = 0; i < begins.size(); ++i) {
    Group& g = groups_[group_of[i]];
    entries_[g.first + g.count++] = begins[i];
  }
}

std::size_t DelimiterIndex::find(std::string_view token, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t v = slots_[i];
    if (v == 0) return i;
    const Group& g = groups_[v - 1];
    if (g.hash == hash && g.token == token) return i;
  }
}

void DelimiterIndex::grow() {
  std::vector<std::uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    std::size_t i = groups_[gi].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(gi + 1);
  }
}

std::span<const std::size_t> DelimiterIndex::lines_of(std::string_view token) const {
  const std::uint32_t v = slots_[find(token, text::KeyedHash{}(token))];
  if (v == 0) return {};
  const Group& g = groups_[v - 1];
  return {entries_.data() + g.first, g.count};
}

}  // namespace quenbase::mime::detail
