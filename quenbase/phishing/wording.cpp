// Pressure wording: deadlines, threats, requests to verify and the like, summed up
// in one finding for the subject and the body together.
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/content_tables_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <bit>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quenbase::phishing {

const std::array<UrgencyRow, 8> URGENCY = {{
    {R"(\b(within|in)\s+(24|48|12|72)\s*hours?\b)", "a deadline in hours"},
    {R"(\b(immediate(ly)?|urgent(ly)?|right away|as soon as possible)\b)", "urgency wording"},
    {R"(\b(suspend(ed)?|deactivat(e|ed)|clos(e|ed|ing)|terminat(e|ed)|lock(ed)?)\b.{0,40}\b(account|access|mailbox|service)\b)",
     "a threat to the account"},
    {R"(\b(verify|confirm|validate|re-?activate|update)\b.{0,30}\b(account|password|payment|billing|identity|details)\b)",
     "a request to verify"},
    {R"(\b(unusual|suspicious|unauthori[sz]ed)\s+(activity|sign-?in|login|access)\b)",
     "an alleged security incident"},
    {R"(\b(payment|invoice|refund|tax|salary|payroll|bonus)\b.{0,40}\b(pending|failed|due|overdue|awaiting)\b)",
     "a money hook"},
    {R"(\b(do not|don'?t)\s+(tell|inform|discuss|share)\b)", "a request for secrecy"},
    {R"(\b(gift ?cards?|bitcoin|crypto|wire transfer|western union)\b)", "an untraceable payment"},
}};

namespace {

// The labels named in the finding's detail, at most.
constexpr std::size_t NAMED_HOOKS = 4;
// The subject shown as evidence is cut to this many characters.
constexpr std::size_t SHOWN_SUBJECT = 140;

// `pattern` with each "\s" spelt out as Unicode's white space (see SPACE_CLASS), so that
// the rows can stand in the table as they are usually written.
std::string with_unicode_space(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's')
        out += SPACE_CLASS;
      else
        out.append(pattern.substr(i, 2));
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The lower-case ASCII letter that the character at `pos` matches under caseless
// matching, and the character's length in bytes; {0, 0} when it matches none.
// Besides the letters themselves only two characters fold to ASCII letters:
// LATIN SMALL LETTER LONG S (to "s") and KELVIN SIGN (to "k").
std::pair<char, std::size_t> folded_letter(std::string_view s, std::size_t pos) {
  const char c = s[pos];
  if (c >= 'a' && c <= 'z') return {c, 1};
  if (c >= 'A' && c <= 'Z') return {static_cast<char>(c - 'A' + 'a'), 1};
  if (s.compare(pos, 2, "\xC5\xBF") == 0) return {'s', 2};
  if (s.compare(pos, 3, "\xE2\x84\xAA") == 0) return {'k', 3};
  return {0, 0};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_word_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// What every match of a row begins with where it begins with a literal: `text`
// (lower-case), its letters matched caselessly and the rest exactly, and then,
// when `space_after`, a white-space character.
struct Lead {
  std::string text;
  bool space_after = false;
  // When not empty: after all the white space that follows, one of these
  // characters (letters matched caselessly).
  std::string then;
  friend bool operator==(const Lead&, const Lead&) = default;
};

// Whether `lead` stands at `pos`.
bool lead_at(std::string_view s, std::size_t pos, const Lead& lead) {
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
  if (pos >= s.size() || !text::is_space(text::next_code_point(s, pos))) return false;
  if (lead.then.empty()) return true;
  // "\s+" takes all the white space, and the next group starts with no white space.
  for (std::size_t next = pos; pos < s.size() && text::is_space(text::next_code_point(s, next)); next = pos) pos = next;
  if (pos >= s.size()) return false;
  const auto [letter, length] = folded_letter(s, pos);
  const char c = letter != 0 ? letter : s[pos];
  return lead.then.find(c) != std::string::npos;
}

// Characters that stand for themselves in a pattern and that the leads may hold.
bool is_plain_literal(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\'';
}

// Appends to `out` the literal texts that a match of the alternative `alt` may
// begin with, from `k` on after `prefix`: its characters up to the first that is
// not a plain literal or is repeated, a literal made optional by "?" taken both
// ways. The flag says whether the text is all of `alt`.
void literal_prefixes(std::string_view alt, std::size_t k, std::string prefix,
                      std::vector<std::pair<std::string, bool>>& out) {
  constexpr std::size_t MOST = 16;  // beyond this many the prefixes stop short
  for (; k < alt.size(); ++k) {
    const char c = alt[k];
    const char next = k + 1 < alt.size() ? alt[k + 1] : '\0';
    if (!is_plain_literal(c) || next == '*' || next == '{' || next == '+' || (next == '?' && out.size() >= MOST)) {
      out.emplace_back(std::move(prefix), false);
      return;
    }
    const char lowered = is_ascii_letter(c) ? static_cast<char>(c | 0x20) : c;
    if (next == '?') {
      literal_prefixes(alt, k + 2, prefix + lowered, out);
      literal_prefixes(alt, k + 2, std::move(prefix), out);
      return;
    }
    prefix += lowered;
  }
  out.emplace_back(std::move(prefix), true);
}

// The alternatives of the group that opens at pattern[open] ("("), and the index
// after its ")"; nothing when the group is not closed.
std::optional<std::pair<std::vector<std::string_view>, std::size_t>> group_alternatives(std::string_view pattern,
                                                                                         std::size_t open) {
  std::vector<std::string_view> alternatives;
  std::size_t i = open + 1, begin = open + 1;
  int depth = 1;
  while (i < pattern.size() && depth > 0) {
    const char c = pattern[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '[') {  // a class may hold "(", ")" and "|"; a "]" first in it is literal
      i += (i + 1 < pattern.size() && pattern[i + 1] == ']') ? 2 : 1;
      while (i < pattern.size() && pattern[i] != ']') i += pattern[i] == '\\' ? 2 : 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      alternatives.push_back(pattern.substr(begin, i - begin));
    } else if (c == '|' && depth == 1) {
      alternatives.push_back(pattern.substr(begin, i - begin));
      begin = i + 1;
    }
    ++i;
  }
  if (depth != 0) return std::nullopt;
  return std::pair{std::move(alternatives), i};
}

// Whether the group that ends before pattern[end] may be skipped.
bool is_optional_at(std::string_view pattern, std::size_t end) {
  return end < pattern.size() && (pattern[end] == '?' || pattern[end] == '*' || pattern[end] == '{');
}

// The first characters (lower-case) of the alternatives of the group that opens at
// pattern[open], when each alternative begins with a plain literal other than a
// space and the group may not be skipped; empty otherwise.
std::string first_characters(std::string_view pattern, std::size_t open) {
  const auto group = group_alternatives(pattern, open);
  if (!group || is_optional_at(pattern, group->second)) return {};
  std::string firsts;
  for (const std::string_view alt : group->first) {
    // A space could be taken from the white space before the group.
    if (alt.empty() || !is_plain_literal(alt[0]) || alt[0] == ' ' ||
        (alt.size() > 1 && (alt[1] == '?' || alt[1] == '*' || alt[1] == '{')))
      return {};
    const char c = is_ascii_letter(alt[0]) ? static_cast<char>(alt[0] | 0x20) : alt[0];
    if (firsts.find(c) == std::string::npos) firsts += c;
  }
  return firsts;
}

// The leads of a pattern of the shape "\b(alt|alt|...)", each alternative begun by
// a letter: the literal beginnings of every alternative (see literal_prefixes).
// Those that are whole alternatives need white space after them when the group is
// followed by "\s" or "\s+", and then, when "\s+" is followed by a group of
// literals, one of the first characters of that group after the white space.
// Empty when the pattern has another shape.
std::vector<Lead> leading_words(std::string_view pattern) {
  if (!pattern.starts_with("\\b(")) return {};
  const auto group = group_alternatives(pattern, 2);
  // An unclosed group, or one that may be skipped, leads no match by a word.
  if (!group || is_optional_at(pattern, group->second)) return {};
  const std::string_view after = pattern.substr(group->second);
  const bool space_follows =
      after.starts_with("\\s") && !(after.size() > 2 && (after[2] == '*' || after[2] == '?' || after[2] == '{'));
  const std::string then = space_follows && after.starts_with("\\s+(")
                               ? first_characters(pattern, group->second + 3)
                               : std::string();
  std::vector<Lead> leads;
  for (const std::string_view alt : group->first) {
    std::vector<std::pair<std::string, bool>> prefixes;
    literal_prefixes(alt, 0, "", prefixes);
    for (auto& [text, whole] : prefixes) {
      if (text.empty() || !is_ascii_letter(text[0])) return {};
      Lead lead{std::move(text), whole && space_follows, whole ? then : std::string()};
      if (std::find(leads.begin(), leads.end(), lead) == leads.end()) leads.push_back(std::move(lead));
    }
  }
  return leads;
}

// A row compiled twice: the plain pattern for a row without leads, and the
// anchored one that is tried only where one of its leads begins a word.
struct CompiledRow {
  text::Pattern anywhere, anchored;
  bool has_words = false;
};

struct LeadingWord {
  std::size_t row;
  Lead lead;
};

std::size_t letter_index(char c) { return static_cast<std::size_t>((c | 0x20) - 'a'); }

// What a byte means to the three-letter gate: 0..25 an ASCII letter (either case),
// then these two.
constexpr unsigned char NOT_A_LETTER = 26;  // any other ASCII byte, or the end of the text
constexpr unsigned char NOT_ASCII = 27;     // may begin LONG S or KELVIN SIGN, or be inside one
constexpr std::size_t GATE_CODES = 28;
// Keys are three codes of five bits each, so that a key is made by shifts.
constexpr std::size_t GATE_KEYS = GATE_CODES << 10;

struct CompiledTable {
  std::vector<CompiledRow> rows;
  std::array<std::vector<LeadingWord>, 26> by_first_letter;  // the leads of all rows
  // Bit i of [first][second]: lead i of by_first_letter[first] may begin with
  // these two ASCII letters. [first][26]: an ASCII character other than a letter
  // second, or a lead of one letter, which any character may follow.
  std::array<std::array<std::uint32_t, 27>, 26> by_two_letters{};
  // Bit (first << 10 | second << 5 | third): a word of the table may begin where
  // three bytes of these codes stand (see NOT_A_LETTER). Most word starts of real
  // text fail here at the cost of one lookup, before any word is read.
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
};

// Opens the gate for every three codes that could begin a match of `lead`. A
// non-ASCII byte may be a folding character, which shifts what follows, so after
// one in a letter's place any code is let through; so is anything after the lead
// (and after the white space it may require, which may be non-ASCII).
void open_gate_for(CompiledTable& t, const Lead& lead) {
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
      if (s == YES_AND_ANY_AFTER || fits(2, third) != NO) t.open_gate(letter_index(w[0]), second, third);
  }
}

const CompiledTable& urgency_table() {
  static const CompiledTable table = [] {
    CompiledTable t;
    for (std::size_t r = 0; r < URGENCY.size(); ++r) {
      const std::string pattern = with_unicode_space(URGENCY[r].pattern);
      const std::vector<Lead> leads = leading_words(URGENCY[r].pattern);
      t.rows.push_back({text::Pattern(pattern, text::Pattern::CASELESS),
                        text::Pattern(pattern, text::Pattern::CASELESS | text::Pattern::ANCHORED),
                        !leads.empty()});
      for (const Lead& lead : leads) {
        t.by_first_letter[letter_index(lead.text[0])].push_back({r, lead});
        open_gate_for(t, lead);
      }
    }
    for (std::size_t first = 0; first < 26; ++first) {
      const std::vector<LeadingWord>& list = t.by_first_letter[first];
      if (list.size() > 32) throw std::logic_error("too many wording rows share a first letter");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t bit = std::uint32_t{1} << i;
        const std::string& w = list[i].lead.text;
        if (w.size() == 1) {
          for (std::uint32_t& m : t.by_two_letters[first]) m |= bit;
        } else {
          t.by_two_letters[first][is_ascii_letter(w[1]) ? letter_index(w[1]) : 26] |= bit;
        }
      }
    }
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      t.gate_code[static_cast<std::size_t>(b)] = is_ascii_letter(c) ? static_cast<unsigned char>((c | 0x20) - 'a')
                                                 : b < 0x80          ? NOT_A_LETTER
                                                                     : NOT_ASCII;
    }
    // A first byte that may begin LONG S or KELVIN SIGN: the careful test decides.
    for (std::size_t second = 0; second < GATE_CODES; ++second)
      for (std::size_t third = 0; third < GATE_CODES; ++third) t.open_gate(NOT_ASCII, second, third);
    return t;
  }();
  return table;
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

// The text is scanned in windows of this many bytes, so that the positions found
// in one stay in the first-level cache until they are sifted.
constexpr std::size_t WINDOW = 2048;
// Room for the positions of one window: one per byte at most, and the unused
// writes of append_bit_positions.
constexpr std::size_t WINDOW_ROOM = WINDOW + 8;

#ifdef __SSE2__
// Bit i: whether byte i of the sixteen at `d` is an ASCII word character, an ASCII
// letter, or 0xC5 / 0xE2 (the first byte of LONG S and of KELVIN SIGN).
struct Classes16 {
  std::uint32_t word, letter, lead_byte;
};
inline Classes16 classify16(const char* d) {
  // Signed comparisons: bytes from 0x80 up are negative, so never letters or digits.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
  const __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  const __m128i lead_byte = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC5))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(word)), static_cast<std::uint32_t>(_mm_movemask_epi8(letter)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(lead_byte))};
}
#endif

// Offsets (from `begin`) of each ASCII letter in [begin, end) that begins a run of
// ASCII word characters, and of each 0xC5 or 0xE2 byte (the first byte of LONG S
// and of KELVIN SIGN): the only places where a word of the table can begin.
// `prev_word`: whether the byte before `begin` is an ASCII word character; updated.
// `out` has room for WINDOW_ROOM offsets. Sixty-four bytes at a time with SSE2.
std::size_t collect_word_starts(std::string_view text, std::size_t begin, std::size_t end, bool& prev_word,
                                std::uint32_t* out) {
  const char* d = text.data();
  std::size_t count = 0, pos = begin;
#ifdef __SSE2__
  for (; pos + 64 <= end; pos += 64) {
    std::uint64_t word = 0, letter = 0, lead_byte = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const Classes16 c = classify16(d + pos + 16 * static_cast<std::size_t>(k));
      word |= std::uint64_t{c.word} << (16 * k);
      letter |= std::uint64_t{c.letter} << (16 * k);
      lead_byte |= std::uint64_t{c.lead_byte} << (16 * k);
    }
    const std::uint64_t run_starts = word & ~((word << 1) | (prev_word ? 1u : 0u));
    prev_word = (word >> 63) != 0;
    append_bit_positions((run_starts & letter) | lead_byte, static_cast<std::uint32_t>(pos - begin), out, count);
  }
#endif
  for (; pos < end; ++pos) {
    const char c = d[pos];
    if ((is_ascii_letter(c) && !prev_word) || c == '\xC5' || c == '\xE2')
      out[count++] = static_cast<std::uint32_t>(pos - begin);
    prev_word = is_ascii_word_char(c);
  }
  return count;
}

// Calls `visit` with each position, in text order, where a word of the table may
// begin: a letter not preceded by an ASCII word character (else "\b" fails there),
// or a byte that may begin a folding character, that passes the three-letter gate.
// The scan, the gate and the visits are separate loops over a window: each then
// runs without a branch that depends on the text, except the rare visits.
template <class Visit>
void for_each_candidate(std::string_view text, const CompiledTable& table, Visit&& visit) {
  std::array<std::uint32_t, WINDOW_ROOM> found;
  bool prev_word = false;
  for (std::size_t begin = 0; begin < text.size(); begin += WINDOW) {
    const std::size_t end = std::min(text.size(), begin + WINDOW);
    const std::size_t count = collect_word_starts(text, begin, end, prev_word, found.data());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t pos = begin + found[i];
      found[kept] = found[i];
      // Only the last two bytes of the text lack two bytes after them.
      kept += (pos + 2 < text.size() ? table.passes_gate_inside(text.data() + pos) : table.passes_gate(text, pos)) ? 1 : 0;
    }
    for (std::size_t i = 0; i < kept; ++i) visit(begin + found[i]);
  }
}

}  // namespace

std::vector<std::size_t> _urgency_rows(std::string_view text) {
  const CompiledTable& table = urgency_table();
  const std::vector<CompiledRow>& rows = table.rows;
  // One pass finds, for every row, the places where a match could begin: a
  // letter not preceded by an ASCII word character (else "\b" fails there) at
  // which one of the row's words stands. Before a non-ASCII character the
  // pattern itself judges "\b".
  std::vector<std::vector<std::size_t>> starts(rows.size());
  // `first`: the folded letter at `pos`, `length` bytes long.
  auto note_starts = [&](std::size_t pos, char first, std::size_t length) {
    const auto f = static_cast<std::size_t>(first - 'a');
    const std::vector<LeadingWord>& list = table.by_first_letter[f];
    // Most words fail at their second letter; when it is ASCII, one lookup in the
    // table of letter pairs says which words may stand here.
    std::uint32_t maybe = list.size() == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << list.size()) - 1;
    const std::size_t second = pos + length;
    if (second >= text.size()) {
      maybe = table.by_two_letters[f][26];
    } else if (const auto c = static_cast<unsigned char>(text[second]); c < 0x80) {
      maybe = is_ascii_letter(static_cast<char>(c)) ? table.by_two_letters[f][(c | 0x20) - 'a'] : table.by_two_letters[f][26];
    }
    for (; maybe != 0; maybe &= maybe - 1) {
      const LeadingWord& lw = list[static_cast<std::size_t>(std::countr_zero(maybe))];
      std::vector<std::size_t>& row_starts = starts[lw.row];
      // Two leads of a row ("don't", "dont") may both stand here; one start is enough.
      if ((row_starts.empty() || row_starts.back() != pos) && lead_at(text, pos, lw.lead)) row_starts.push_back(pos);
    }
  };
  for_each_candidate(text, table, [&](std::size_t pos) {
    if (is_ascii_letter(text[pos])) {
      note_starts(pos, static_cast<char>(text[pos] | 0x20), 1);
    } else if (const auto [first, length] = folded_letter(text, pos); first != 0) {
      note_starts(pos, first, length);
    }
  });
  std::vector<std::size_t> found;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool hit = !rows[r].has_words ? rows[r].anywhere.search(text).has_value()
                                           : rows[r].anchored.matches_from(text, starts[r]);
    if (hit) found.push_back(r);
  }
  return found;
}

std::optional<Finding> _check_wording(std::string_view subject, std::string_view body) {
  std::string searched;
  searched.reserve(subject.size() + 1 + body.size());
  searched.append(subject).append(" ").append(body);

  std::vector<std::string_view> hooks;
  for (const std::size_t row : _urgency_rows(searched)) hooks.push_back(URGENCY[row].label);
  if (hooks.empty()) return std::nullopt;

  std::string detail =
      "Phishing works by removing the pause in which you would check. This message uses ";
  for (std::size_t i = 0; i < hooks.size() && i < NAMED_HOOKS; ++i) {
    if (i > 0) detail += ", ";
    detail += hooks[i];
  }
  detail += ".";
  std::optional<std::string> evidence;
  if (!subject.empty()) evidence = text::cut(subject, SHOWN_SUBJECT);
  return F(hooks.size() >= 2 ? "medium" : "low", "Pressure tactics in the wording",
           std::move(detail), std::move(evidence));
}

}  // namespace quenbase::phishing
