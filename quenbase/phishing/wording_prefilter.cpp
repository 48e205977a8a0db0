#include "quenbase/phishing/wording_prefilter_p.hpp"

#include "quenbase/text.hpp"
#include "quenbase/text/scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace quenbase::phishing {

namespace {

// The lower-case ASCII letter that the character at `pos` matches under caseless
// matching, and the character's length in bytes; {0, 0} when it matches none.
// Besides the letters themselves only two characters fold to ASCII letters:
// LATIN SMALL LETTER LONG S (to "s") and KELVIN SIGN (to "k").
std::pair<char, std::size_t> folded_letter(std::string_view s, std::size_t pos) {
  const char c = s[pos];
  if (c >= 'a' && c <= 'z') return {c, 1};
  if (c >= 'A' && c <= 'Z') return {static_cast<char>(c - 'A' + 'a'), 1};
  const std::size_t left = s.size() - pos;
  if (c == '\xC5' && left >= 2 && s[pos + 1] == '\xBF') return {'s', 2};
  if (c == '\xE2' && left >= 3 && s[pos + 1] == '\x84' && s[pos + 2] == '\xAA') return {'k', 3};
  return {0, 0};
}

// Whether a white-space character stands at `pos`, and if so `pos` moves past it:
// an ASCII byte is told at once, a longer character by its code point.
bool step_over_space(std::string_view s, std::size_t& pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
    ++pos;
    return true;
  }
  std::size_t next = pos;
  if (!text::is_space(text::next_code_point(s, next))) return false;
  pos = next;
  return true;
}

// The first bytes of LONG S and of KELVIN SIGN: where a word may begin besides
// at an ASCII letter.
constexpr char LONG_S_LEAD = '\xC5', KELVIN_LEAD = '\xE2';

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t letter_index(char c) { return static_cast<std::size_t>((c | 0x20) - 'a'); }

// What a byte means to the three-letter gate: 0..25 an ASCII letter (either case),
// then these two.
constexpr unsigned char NOT_A_LETTER = 26;  // any other ASCII byte, or the end of the text
constexpr unsigned char NOT_ASCII = 27;     // may begin LONG S or KELVIN SIGN, or be inside one
constexpr std::size_t GATE_CODES = 28;
// Keys are three codes of five bits each, so that a key is made by shifts.
constexpr std::size_t GATE_KEYS = GATE_CODES << 10;

// The text is scanned in windows of this many bytes, so that the positions found
// in one stay in the first-level cache until they are sifted.
constexpr std::size_t WINDOW = 2048;
// Room for the positions of one window: one per byte at most, and the writes
// beyond them that the scan may make.
constexpr std::size_t WINDOW_ROOM = WINDOW + 8;

// Whether `lead` stands at byte `pos` of `s`.
bool lead_at(std::string_view s, std::size_t pos, const WordLead& lead) {
  for (const char w : lead.text) {
    if (pos >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (!is_ascii_letter(w)) {  // a space, digit, hyphen or apostrophe: only itself
      if (c != static_cast<unsigned char>(w)) return false;
      ++pos;
      continue;
    }
    if (c < 0x80) {  // `w` is a lower-case letter: only it and its capital fold to it
      if ((c | 0x20) != static_cast<unsigned char>(w)) return false;
      ++pos;
      continue;
    }
    const auto [letter, length] = folded_letter(s, pos);
    if (letter != w) return false;
    pos += length;
  }
  if (!lead.space_after) return true;
  if (pos >= s.size() || !step_over_space(s, pos)) return false;
  if (lead.then.empty()) return true;
  // "\s+" takes all the white space, and the next group starts with no white space.
  while (pos < s.size() && step_over_space(s, pos)) continue;
  if (pos >= s.size()) return false;
  const auto [letter, length] = folded_letter(s, pos);
  const char c = letter != 0 ? letter : s[pos];
  return lead.then.find(c) != std::string_view::npos;
}

}  // namespace
struct WordingPrefilter::Tables {
  struct Leading {
    std::size_t row;
    WordLead lead;
  };
  std::size_t rows = 0;
  std::array<std::vector<Leading>, 26> by_first_letter;  // the leads of all rows
  // Bit i of [first][second]: lead i of by_first_letter[first] may begin with
  // these two ASCII letters. [first][26]: an ASCII character other than a letter
  // second, or a lead of one letter, which any character may follow.
  std::array<std::array<std::uint32_t, 27>, 26> by_two_letters{};
  // Bit (first << 10 | second << 5 | third): a lead may begin where three bytes of
  // these codes stand (see NOT_A_LETTER). Most word starts of real text fail here
  // at the cost of one lookup, before any word is read.
  std::array<unsigned char, 256> gate_code{};
  std::array<std::uint64_t, GATE_KEYS / 64> gate{};

  bool gate_open(std::size_t first, std::size_t second, std::size_t third) const {
    const std::size_t key = first << 10 | second << 5 | third;
    return (gate[key / 64] >> (key % 64)) & 1u;
  }
  // The gate for the word start at `pos`, which has two more bytes after it.
  bool passes_gate_inside(const char* pos) const {
    auto code = [&](int i) -> std::size_t { return gate_code[static_cast<unsigned char>(pos[i])]; };
    return gate_open(code(0), code(1), code(2));
  }
  bool passes_gate(std::string_view text, std::size_t pos) const {
    auto code = [&](std::size_t i) -> std::size_t {
      return i < text.size() ? gate_code[static_cast<unsigned char>(text[i])] : NOT_A_LETTER;
    };
    return gate_open(code(pos), code(pos + 1), code(pos + 2));
  }
  void open_gate(std::size_t first, std::size_t second, std::size_t third) {
    const std::size_t key = first << 10 | second << 5 | third;
    gate[key / 64] |= std::uint64_t{1} << (key % 64);
  }

  // Opens the gate for every three codes that could begin a match of `lead`. A
  // non-ASCII byte may be a folding character, which shifts what follows, so after
  // one in a letter's place any code is let through; so is anything after the lead
  // (and after the white space it may require, which may be non-ASCII).
  void open_gate_for(const WordLead& lead) {
    const std::string_view w = lead.text;
    enum Fit { NO, YES, YES_AND_ANY_AFTER };
    auto fits = [&](std::size_t i, std::size_t code) {
      if (i < w.size()) {
        if (!is_ascii_letter(w[i])) return code == NOT_A_LETTER ? YES : NO;
        return code == NOT_ASCII ? YES_AND_ANY_AFTER : code == letter_index(w[i]) ? YES : NO;
      }
      if (i == w.size() && lead.space_after) return code == NOT_A_LETTER || code == NOT_ASCII ? YES_AND_ANY_AFTER : NO;
      return YES_AND_ANY_AFTER;
    };
    for (std::size_t second = 0; second < GATE_CODES; ++second) {
      const Fit s = fits(1, second);
      if (s == NO) continue;
      for (std::size_t third = 0; third < GATE_CODES; ++third)
        if (s == YES_AND_ANY_AFTER || fits(2, third) != NO) open_gate(letter_index(w[0]), second, third);
    }
  }
};

WordingPrefilter::WordingPrefilter(std::span<const std::span<const WordLead>> leads_of_rows) {
  auto t = std::make_unique<Tables>();
  t->rows = leads_of_rows.size();
  for (std::size_t r = 0; r < leads_of_rows.size(); ++r) {
    for (const WordLead& lead : leads_of_rows[r]) {
      if (lead.text.empty() || !is_ascii_letter(lead.text[0]))
        throw std::logic_error("a wording lead must begin with an ASCII letter");
      t->by_first_letter[letter_index(lead.text[0])].push_back({r, lead});
      t->open_gate_for(lead);
    }
  }
  for (std::size_t first = 0; first < 26; ++first) {
    const std::vector<Tables::Leading>& list = t->by_first_letter[first];
    if (list.size() > 32) throw std::logic_error("too many wording leads share a first letter");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint32_t bit = std::uint32_t{1} << i;
      const std::string_view w = list[i].lead.text;
      if (w.size() == 1) {
        for (std::uint32_t& m : t->by_two_letters[first]) m |= bit;
      } else {
        t->by_two_letters[first][is_ascii_letter(w[1]) ? letter_index(w[1]) : 26] |= bit;
      }
    }
  }
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    t->gate_code[static_cast<std::size_t>(b)] = is_ascii_letter(c) ? static_cast<unsigned char>((c | 0x20) - 'a')
                                                : b < 0x80          ? NOT_A_LETTER
                                                                    : NOT_ASCII;
  }
  // A first byte that may begin LONG S or KELVIN SIGN: the careful test decides.
  for (std::size_t second = 0; second < GATE_CODES; ++second)
    for (std::size_t third = 0; third < GATE_CODES; ++third) t->open_gate(NOT_ASCII, second, third);
  tables_ = std::move(t);
}

WordingPrefilter::~WordingPrefilter() = default;
WordingPrefilter::WordingPrefilter(WordingPrefilter&&) noexcept = default;
WordingPrefilter& WordingPrefilter::operator=(WordingPrefilter&&) noexcept = default;

// The word starts of a window are found by the byte scan, then sifted by the gate,
// then visited: each of the three loops runs without a branch that depends on the
// text, except the rare visits. Before a character beyond ASCII the pattern itself
// judges "\b".
std::vector<std::vector<std::size_t>> WordingPrefilter::candidates(std::string_view text) const {
  const Tables& t = *tables_;
  std::vector<std::vector<std::size_t>> out(t.rows);
  // Notes the rows one of whose leads stands at `pos`, where the folded letter
  // `first`, `length` bytes long, begins a word.
  auto note = [&](std::size_t pos, char first, std::size_t length) {
    const auto f = static_cast<std::size_t>(first - 'a');
    const std::vector<Tables::Leading>& list = t.by_first_letter[f];
    // Most leads fail at their second letter; when it is ASCII, one lookup in the
    // table of letter pairs says which may stand here.
    std::uint32_t maybe = list.size() == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << list.size()) - 1;
    const std::size_t second = pos + length;
    if (second >= text.size()) {
      maybe = t.by_two_letters[f][26];
    } else if (const auto c = static_cast<unsigned char>(text[second]); c < 0x80) {
      maybe = is_ascii_letter(static_cast<char>(c)) ? t.by_two_letters[f][(c | 0x20) - 'a'] : t.by_two_letters[f][26];
    }
    for (; maybe != 0; maybe &= maybe - 1) {
      const Tables::Leading& l = list[static_cast<std::size_t>(std::countr_zero(maybe))];
      std::vector<std::size_t>& row_starts = out[l.row];
      // Two leads of a row ("don't", "dont") may both stand here; one start is enough.
      if ((row_starts.empty() || row_starts.back() != pos) && lead_at(text, pos, l.lead)) row_starts.push_back(pos);
    }
  };
  std::array<std::uint32_t, WINDOW_ROOM> found;
  bool prev_word = false;
  for (std::size_t begin = 0; begin < text.size(); begin += WINDOW) {
    const std::size_t end = std::min(text.size(), begin + WINDOW);
    const std::size_t count =
        text::scan::find_word_starts(text, begin, end, LONG_S_LEAD, KELVIN_LEAD, prev_word, found.data());
    // Only the last two bytes of the text lack two bytes after them: the word starts
    // before those are sifted without a test of the end.
    std::size_t inside = count;
    if (end + 2 > text.size())
      while (inside > 0 && begin + found[inside - 1] + 2 >= text.size()) --inside;
    const char* window = text.data() + begin;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < inside; ++i) {
      const std::uint32_t at = found[i];
      found[kept] = at;
      kept += t.passes_gate_inside(window + at) ? 1 : 0;
    }
    for (std::size_t i = inside; i < count; ++i) {
      found[kept] = found[i];
      kept += t.passes_gate(text, begin + found[i]) ? 1 : 0;
    }
    for (std::size_t i = 0; i < kept; ++i) {
      const std::size_t pos = begin + found[i];
      if (is_ascii_letter(text[pos])) {
        note(pos, static_cast<char>(text[pos] | 0x20), 1);
      } else if (const auto [first, length] = folded_letter(text, pos); first != 0) {
        note(pos, first, length);
      }
    }
  }
  return out;
}

}  // namespace quenbase::phishing
