// Pressure wording: deadlines, threats, requests to verify and the like, summed up
// in one finding for the subject and the body together.
#include "quenbase/phishing/checks.hpp"
#include "quenbase/phishing/content_tables.hpp"
#include "quenbase/text.hpp"

#include <array>
#include <cstdint>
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

// Whether the lower-case ASCII `word` stands at `pos`, caselessly.
bool word_at(std::string_view s, std::size_t pos, std::string_view word) {
  for (const char w : word) {
    if (pos >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {  // `w` is a lower-case letter: only it and its capital fold to it
      if ((c | 0x20) != static_cast<unsigned char>(w)) return false;
      ++pos;
      continue;
    }
    const auto [letter, length] = folded_letter(s, pos);
    if (letter != w) return false;
    pos += length;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_word_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The words that every match of `pattern` begins with, when it has the shape
// "\b(alt|alt|...)" with each alternative led by letters: the leading letters of
// each alternative, lower-cased (a letter made optional by "?", "*" or "{" ends
// the run before it). Empty when the pattern has another shape.
std::vector<std::string> leading_words(std::string_view pattern) {
  if (!pattern.starts_with("\\b(")) return {};
  std::vector<std::string_view> alternatives;
  std::size_t i = 3, begin = 3;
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
  // An unclosed group, or one that may be skipped, leads no match by a word.
  if (depth != 0 || (i < pattern.size() && (pattern[i] == '?' || pattern[i] == '*' || pattern[i] == '{')))
    return {};
  std::vector<std::string> words;
  for (const std::string_view alt : alternatives) {
    std::string word;
    for (std::size_t k = 0; k < alt.size() && is_ascii_letter(alt[k]); ++k) {
      if (k + 1 < alt.size() && (alt[k + 1] == '?' || alt[k + 1] == '*' || alt[k + 1] == '{')) break;
      word += static_cast<char>(alt[k] | 0x20);
    }
    if (word.empty()) return {};
    words.push_back(std::move(word));
  }
  return words;
}

// Lower-case ASCII letters as runs of neighbours ("a".."d", "g"), for a test of
// sixteen bytes at once.
struct LetterRuns {
  static constexpr std::size_t MAX_RUNS = 13;  // every other letter
  std::array<std::pair<char, char>, MAX_RUNS> runs{};
  std::size_t count = 0;
  std::uint32_t letters = 0;  // bit i: letter 'a' + i

  explicit LetterRuns(std::uint32_t set) : letters(set) {
    for (int i = 0; i < 26; ++i) {
      if (!(set >> i & 1u)) continue;
      const char c = static_cast<char>('a' + i);
      if (count > 0 && runs[count - 1].second + 1 == c)
        runs[count - 1].second = c;
      else
        runs[count++] = {c, c};
    }
  }
  bool has(char c) const { return is_ascii_letter(c) && (letters >> ((c | 0x20) - 'a') & 1u); }
};

// Calls `visit` with each position, in text order, that begins a run of ASCII word
// characters with one of the `leading` letters, and with each 0xC5 or 0xE2 byte
// (the first byte of LONG S and of KELVIN SIGN): the only places where a word of
// the table can begin. Sixteen bytes at a time where SSE2 is there; the letter
// test is made there too, as a test per word start would be a branch that the
// processor cannot foresee.
template <class Visit>
void for_each_word_start(std::string_view text, const LetterRuns& leading, Visit&& visit) {
  const char* d = text.data();
  const std::size_t n = text.size();
  std::size_t pos = 0;
  bool prev_word = false;
#ifdef __SSE2__
  const __m128i x20 = _mm_set1_epi8(0x20), below_a = _mm_set1_epi8('a' - 1), above_z = _mm_set1_epi8('z' + 1);
  const __m128i below_0 = _mm_set1_epi8('0' - 1), above_9 = _mm_set1_epi8('9' + 1), underscore = _mm_set1_epi8('_');
  const __m128i c5 = _mm_set1_epi8(static_cast<char>(0xC5)), e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  __m128i below[LetterRuns::MAX_RUNS], above[LetterRuns::MAX_RUNS];  // each run's bounds
  for (std::size_t r = 0; r < leading.count; ++r) {
    below[r] = _mm_set1_epi8(static_cast<char>(leading.runs[r].first - 1));
    above[r] = _mm_set1_epi8(static_cast<char>(leading.runs[r].second + 1));
  }
  for (; pos + 16 <= n; pos += 16) {
    // Signed comparisons: bytes from 0x80 up are negative, so never letters or digits.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + pos));
    const __m128i folded = _mm_or_si128(v, x20);
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, below_a), _mm_cmpgt_epi8(above_z, folded));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, below_0), _mm_cmpgt_epi8(above_9, v));
    const __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, underscore));
    const __m128i lead_byte = _mm_or_si128(_mm_cmpeq_epi8(v, c5), _mm_cmpeq_epi8(v, e2));
    const auto w = static_cast<unsigned>(_mm_movemask_epi8(word));
    unsigned run_starts = w & ~((w << 1) | (prev_word ? 1u : 0u));
    if (run_starts != 0) {  // inside a long word there is nothing to test
      __m128i wanted = _mm_setzero_si128();
      for (std::size_t r = 0; r < leading.count; ++r)
        wanted = _mm_or_si128(wanted, _mm_and_si128(_mm_cmpgt_epi8(folded, below[r]), _mm_cmpgt_epi8(above[r], folded)));
      run_starts &= static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(wanted, letter)));
    }
    unsigned hits = (run_starts | static_cast<unsigned>(_mm_movemask_epi8(lead_byte))) & 0xFFFFu;
    prev_word = (w >> 15) & 1u;
    for (; hits != 0; hits &= hits - 1) visit(pos + static_cast<std::size_t>(std::countr_zero(hits)));
  }
#endif
  for (; pos < n; ++pos) {
    const char c = d[pos];
    const bool word = is_ascii_word_char(c);
    if ((word && !prev_word && leading.has(c)) || c == '\xC5' || c == '\xE2') visit(pos);
    prev_word = word;
  }
}

// A row compiled twice: the plain pattern for a row without leading words, and the
// anchored one that is tried only where one of its leading words begins a word.
struct CompiledRow {
  text::Pattern anywhere, anchored;
  bool has_words = false;
};

struct LeadingWord {
  std::size_t row;
  std::string word;
};

// What a byte means to the scan for word starts.
enum ByteClass : unsigned char {
  OTHER,        // ends a run of ASCII word characters
  WORD,         // an ASCII word character that leads no word of the table
  LEADING,      // an ASCII letter that leads a word of the table
  MAYBE_FOLDS,  // the first byte of LONG S or KELVIN SIGN
};

struct CompiledTable {
  std::vector<CompiledRow> rows;
  std::array<std::vector<LeadingWord>, 26> by_first_letter;  // the words of all rows
  // Bit i of [first][second]: word i of by_first_letter[first] may begin with
  // these two ASCII letters. [first][26]: a word of one letter, which any
  // character may follow.
  std::array<std::array<std::uint32_t, 27>, 26> by_two_letters{};
  std::array<ByteClass, 256> byte_class{};
  LetterRuns first_letters{0};  // the letters that lead a word of the table
};

const CompiledTable& urgency_table() {
  static const CompiledTable table = [] {
    CompiledTable t;
    for (std::size_t r = 0; r < URGENCY.size(); ++r) {
      const std::string pattern = with_unicode_space(URGENCY[r].pattern);
      const std::vector<std::string> words = leading_words(URGENCY[r].pattern);
      t.rows.push_back({text::Pattern(pattern, text::Pattern::CASELESS),
                        text::Pattern(pattern, text::Pattern::CASELESS | text::Pattern::ANCHORED),
                        !words.empty()});
      for (const std::string& w : words) t.by_first_letter[static_cast<std::size_t>(w[0] - 'a')].push_back({r, w});
    }
    for (std::size_t first = 0; first < 26; ++first) {
      const std::vector<LeadingWord>& list = t.by_first_letter[first];
      if (list.size() > 32) throw std::logic_error("too many wording rows share a first letter");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t bit = std::uint32_t{1} << i;
        if (list[i].word.size() == 1) {
          for (std::uint32_t& m : t.by_two_letters[first]) m |= bit;
        } else {
          t.by_two_letters[first][static_cast<std::size_t>(list[i].word[1] - 'a')] |= bit;
        }
      }
    }
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      if (is_ascii_letter(c) && !t.by_first_letter[static_cast<std::size_t>((c | 0x20) - 'a')].empty())
        t.byte_class[static_cast<std::size_t>(b)] = LEADING;
      else if (is_ascii_word_char(c))
        t.byte_class[static_cast<std::size_t>(b)] = WORD;
    }
    t.byte_class[0xC5] = t.byte_class[0xE2] = MAYBE_FOLDS;
    std::uint32_t first = 0;
    for (std::size_t f = 0; f < 26; ++f)
      if (!t.by_first_letter[f].empty()) first |= std::uint32_t{1} << f;
    t.first_letters = LetterRuns(first);
    return t;
  }();
  return table;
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
      // Two words of a row ("do", "don") may both stand here; one start is enough.
      if ((row_starts.empty() || row_starts.back() != pos) && word_at(text, pos, lw.word)) row_starts.push_back(pos);
    }
  };
  for_each_word_start(text, table.first_letters, [&](std::size_t pos) {
    const ByteClass c = table.byte_class[static_cast<unsigned char>(text[pos])];
    if (c == LEADING) {
      note_starts(pos, static_cast<char>(text[pos] | 0x20), 1);
    } else if (c == MAYBE_FOLDS) {
      if (const auto [first, length] = folded_letter(text, pos); first != 0) note_starts(pos, first, length);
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
