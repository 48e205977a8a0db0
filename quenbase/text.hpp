// UTF-8 text helpers shared by the engine: code-point counting and cutting,
// Unicode trimming, NFKC and full lower-casing, and a compiled-once PCRE2 pattern.
//
// Every length and cut here counts code points, never bytes. Input is expected
// to be valid UTF-8; ill-formed sequences count as one code point per byte and
// are never read past the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::text {

// Number of code points in `s`.
std::size_t length(std::string_view s);
// Whether `s` holds at least `n` code points; reads no further than the n-th.
bool has_length_at_least(std::string_view s, std::size_t n);

// The first `n` code points of `s` (all of `s` when it is shorter).
std::string cut(std::string_view s, std::size_t n);

// Decodes the code point that starts at byte `pos` and advances `pos` past it.
// An ill-formed byte decodes as U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Turns arbitrary bytes into valid UTF-8, replacing each maximal ill-formed subpart
// (a lead byte and the continuation bytes it allows, cut short) by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// A size for the user to read: "812 bytes", "40 KB", "2.4 GB" (decimal units, a
// megabyte 10^6 bytes; one decimal below ten, none above, and no ".0").
std::string size_in_words(std::size_t bytes);

// Equality that ignores the letter case of ASCII letters only (header and field names).
// Inline: the parser's header lookups compare a name with every header's, and most
// differ in length.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True for every Unicode white-space character (line breaks, NO-BREAK SPACE and
// IDEOGRAPHIC SPACE included; ZERO WIDTH SPACE is not white space).
bool is_space(char32_t cp);

// `s` without leading and trailing white space.
std::string_view trim(std::string_view s);

// A view of text that is known to be well-formed UTF-8. One can only be had by
// checking the bytes (or repairing them), so whoever is handed one need not check
// them again. It does not own the bytes: they must outlive it.
class Utf8View {
 public:
  // `bytes` when they are well-formed UTF-8, else nothing.
  static std::optional<Utf8View> checked(std::string_view bytes);
  // `bytes` when they are well-formed, else their repair (to_valid_utf8), which is
  // then kept in `repaired`. `bytes` may be a view into `repaired` itself.
  static Utf8View repaired(std::string_view bytes, std::string& repaired);

  std::string_view view() const { return s_; }
  std::size_t size() const { return s_.size(); }
  // The text without leading and trailing white space (trim): whole code points
  // go, so what is left is well-formed too.
  Utf8View trimmed() const { return Utf8View(trim(s_)); }

 private:
  friend class Utf8Text;
  explicit Utf8View(std::string_view s) : s_(s) {}
  std::string_view s_;
};

// Well-formed UTF-8 that owns its bytes: the bytes it is made from as they are when
// they are well-formed, else their repair (to_valid_utf8).
class Utf8Text {
 public:
  explicit Utf8Text(std::string bytes);

  Utf8View view() const { return Utf8View(s_); }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// Unicode normalisation form NFKC.
std::string nfkc(std::string_view s);

// Full Unicode lower-casing (one code point may become several).
std::string lower(std::string_view s);

// One match of a Pattern: byte offsets into the subject, group 0 is the whole match.
struct Match {
  struct Group {
    std::size_t begin = 0, end = 0;
    bool matched = false;
  };
  std::vector<Group> groups;

  std::size_t begin() const { return groups[0].begin; }
  std::size_t end() const { return groups[0].end; }
  // The text of group `i` in `subject`; empty when the group did not take part.
  std::string_view str(std::string_view subject, std::size_t i = 0) const;
};

// A PCRE2 pattern compiled once with PCRE2_UTF | PCRE2_UCP (JIT when the library
// has it). Immutable after construction; safe to use from several threads at once.
// Lines end at LF, CR LF or CR: "." (without DOTALL) matches none of them.
// Under PCRE2_UCP "\s" is the Unicode White_Space set plus U+180E MONGOLIAN
// VOWEL SEPARATOR, "\d" is \p{Nd} and "\w" is \p{L}, \p{N} and "_".
// Subjects need not be valid UTF-8: an ill-formed byte matches nothing.
// A match error (such as a resource limit) counts as no match; nothing throws.
class Pattern {
 public:
  // ANCHORED: a match must begin at the start offset of the call.
  enum Flags : std::uint32_t { NONE = 0, CASELESS = 1, DOTALL = 2, ANCHORED = 4 };

  // Throws std::invalid_argument when the pattern does not compile.
  explicit Pattern(std::string_view pattern, std::uint32_t flags = NONE);
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // First match at or after byte `start`.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // True when a match begins at one of the byte offsets `starts` (a pattern with
  // the ANCHORED flag; otherwise: a match begins at or after one of them).
  bool matches_from(std::string_view subject, std::span<const std::size_t> starts) const;
  // True when the pattern matches the whole of `subject`.
  bool full_match(std::string_view subject) const;
  // All non-overlapping matches from left to right; at most `limit` of them.
  std::vector<Match> find_all(std::string_view subject,
                              std::size_t limit = static_cast<std::size_t>(-1)) const;
  // `subject` with every match replaced by `replacement` (taken literally).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenbase::text
