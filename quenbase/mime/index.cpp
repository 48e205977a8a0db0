#include "quenbase/mime/index_p.hpp"

#include "quenbase/text/scan.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quenbase::mime::detail {

Line line_at(std::string_view s, std::size_t pos, std::size_t end) {
  const std::size_t eol = text::scan::find_line_break(s, pos, end);
  std::size_t next = eol;
  if (next < end) next += (s[next] == '\r' && next + 1 < end && s[next + 1] == '\n') ? 2 : 1;
  return {pos, eol, next};
}

// A line begins at the start of the text and just past every CR or LF, except
// the CR of a CR LF pair; that CR is followed by LF, never by "-". So the lines
// that begin with "--" are those at 0 and wherever a CR or LF is followed by
// "--", which a scan finds without visiting the lines one by one.
std::vector<std::size_t> dash_line_starts(std::string_view s) {
  std::vector<std::size_t> out;
  if (s.starts_with("--")) out.push_back(0);
  return text::scan::find_lines_beginning(s, 0, '-', '-', std::move(out));
}

std::string_view DelimiterIndex::token_at(std::size_t line_begin) const {
  const std::size_t begin = line_begin + 2;
  std::string_view token = text_.substr(begin, text::scan::find_line_break(text_, begin, text_.size()) - begin);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  return token;
}

bool DelimiterIndex::line_reads(std::size_t line_begin, std::string_view token) const {
  const std::size_t end = line_begin + 2 + token.size();
  if (end > text_.size() || text_.compare(line_begin + 2, token.size(), token) != 0) return false;
  std::size_t i = end;
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
  return i == text_.size() || text_[i] == '\r' || text_[i] == '\n';
}

namespace {

struct Entry {
  std::uint64_t hash;
  std::size_t begin;
};

// Orders [from, to) of the two parallel arrays by `less` on their entries, stably.
template <class Less>
void sort_range(std::vector<std::uint64_t>& hashes, std::vector<std::size_t>& begins, std::size_t from,
                std::size_t to, Less less) {
  std::vector<Entry> run;
  run.reserve(to - from);
  for (std::size_t k = from; k < to; ++k) run.push_back({hashes[k], begins[k]});
  std::stable_sort(run.begin(), run.end(), less);
  for (std::size_t k = from; k < to; ++k) {
    hashes[k] = run[k - from].hash;
    begins[k] = run[k - from].begin;
  }
}

bool by_hash(const Entry& a, const Entry& b) { return a.hash < b.hash; }

// Sorts the lines by hash, stably: the lines of one hash stay in text order.
// A few lines (a message) are sorted directly; many go through two counting
// passes over the top 2 x 11 bits of the hash, whose runs of equal top bits
// are short and then sorted each.
void sort_by_hash(std::vector<std::uint64_t>& hashes, std::vector<std::size_t>& begins) {
  const std::size_t n = hashes.size();
  // A message has a handful of such lines: sorted in place, without allocating.
  constexpr std::size_t HANDFUL = 32;
  if (n <= HANDFUL) {
    for (std::size_t i = 1; i < n; ++i) {
      const Entry e{hashes[i], begins[i]};
      std::size_t j = i;
      for (; j > 0 && hashes[j - 1] > e.hash; --j) {
        hashes[j] = hashes[j - 1];
        begins[j] = begins[j - 1];
      }
      hashes[j] = e.hash;
      begins[j] = e.begin;
    }
    return;
  }
  constexpr std::size_t FEW = 1024;
  if (n <= FEW) {
    sort_range(hashes, begins, 0, n, by_hash);
    return;
  }
  constexpr int DIGIT_BITS = 11;
  constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT_BITS;
  auto low_digit = [](std::uint64_t h) { return static_cast<std::size_t>(h >> (64 - 2 * DIGIT_BITS)) & (BUCKETS - 1); };
  auto high_digit = [](std::uint64_t h) { return static_cast<std::size_t>(h >> (64 - DIGIT_BITS)); };
  std::vector<std::size_t> low_start(BUCKETS + 1), high_start(BUCKETS + 1);
  for (const std::uint64_t h : hashes) {
    ++low_start[low_digit(h) + 1];
    ++high_start[high_digit(h) + 1];
  }
  for (std::size_t b = 1; b <= BUCKETS; ++b) {
    low_start[b] += low_start[b - 1];
    high_start[b] += high_start[b - 1];
  }
  std::vector<Entry> by_low(n);
  for (std::size_t i = 0; i < n; ++i) by_low[low_start[low_digit(hashes[i])]++] = {hashes[i], begins[i]};
  for (const Entry& e : by_low) {
    const std::size_t to = high_start[high_digit(e.hash)]++;
    hashes[to] = e.hash;
    begins[to] = e.begin;
  }
  constexpr std::uint64_t TOP = ~std::uint64_t{0} << (64 - 2 * DIGIT_BITS);
  for (std::size_t from = 0; from < n;) {
    std::size_t to = from + 1;
    bool sorted = true;
    for (; to < n && (hashes[to] & TOP) == (hashes[from] & TOP); ++to) sorted = sorted && hashes[to - 1] <= hashes[to];
    if (!sorted) sort_range(hashes, begins, from, to, by_hash);
    from = to;
  }
}

}  // namespace

DelimiterIndex::DelimiterIndex(std::string_view s, Hash hash)
    : text_(s), hash_(hash), begins_(dash_line_starts(s)) {
  const std::size_t n = begins_.size();
  hashes_.resize(n);
  // The same few boundaries stand all through a message: a line that reads as
  // a recent one takes its hash rather than hashing again. The slot is chosen
  // by the length and the last byte alone; lines made to share slots only
  // cost the hashing that the cache would have saved.
  struct Recent {
    std::string_view token;
    std::uint64_t hash = 0;
    bool used = false;
  };
  std::array<Recent, 64> recent{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view token = token_at(begins_[i]);
    Recent& r = recent[(token.size() * 7 + (token.empty() ? 0 : static_cast<unsigned char>(token.back()))) % 64];
    if (!r.used || r.token != token) r = {token, hash_(token), true};
    hashes_[i] = r.hash;
  }
  sort_by_hash(hashes_, begins_);
  // Lines that share a hash but not their text are sorted by text, stably, so
  // that each text's lines stand together and in text order. The text of a
  // line with a hash of its own is never read again: most lines are such.
  for (std::size_t from = 0; from < n;) {
    std::size_t to = from + 1;
    while (to < n && hashes_[to] == hashes_[from]) ++to;
    bool one_text = true;
    if (to - from > 1) {
      const std::string_view first = token_at(begins_[from]);
      for (std::size_t k = from + 1; one_text && k < to; ++k) one_text = line_reads(begins_[k], first);
    }
    if (!one_text)
      sort_range(hashes_, begins_, from, to,
                 [this](const Entry& a, const Entry& b) { return token_at(a.begin) < token_at(b.begin); });
    from = to;
  }
}

std::span<const std::size_t> DelimiterIndex::lines_of(std::string_view token) const {
  const auto [lo, hi] = std::equal_range(hashes_.begin(), hashes_.end(), hash_(token));
  const auto from = begins_.begin() + (lo - hashes_.begin());
  const auto to = begins_.begin() + (hi - hashes_.begin());
  // Sorted by text within one hash: when the first and the last read `token`, all do.
  if (from == to || (line_reads(*from, token) && line_reads(*(to - 1), token))) return {from, to};
  const auto first = std::lower_bound(from, to, token,
                                      [this](std::size_t line, std::string_view t) { return token_at(line) < t; });
  const auto last = std::upper_bound(first, to, token,
                                     [this](std::string_view t, std::size_t line) { return t < token_at(line); });
  return {first, last};
}

}  // namespace quenbase::mime::detail
