#include "quenbase/phishing/anchor_scan_p.hpp"

#include "quenbase/text.hpp"
#include "quenbase/text/scan.hpp"

#include <algorithm>
#include <cstring>

namespace quenbase::phishing {

namespace {

constexpr std::size_t NPOS = std::string_view::npos;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// `word` (lower-case ASCII) at `pos`, ignoring the case of ASCII letters.
bool caseless_at(std::string_view s, std::size_t pos, std::string_view word) {
  if (pos > s.size() || s.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(s[pos + i]) != word[i]) return false;
  return true;
}

// "http", an optional "s", "://" at `pos`; the position after it, or NPOS. Caseless
// matching lets LATIN SMALL LETTER LONG S (U+017F) stand for the "s", as it does in
// the pattern engine's Unicode case folding.
std::size_t scheme_end(std::string_view s, std::size_t pos) {
  if (!caseless_at(s, pos, "http")) return NPOS;
  pos += 4;
  if (pos < s.size() && (s[pos] == 's' || s[pos] == 'S'))
    pos += 1;
  else if (caseless_at(s, pos, "\xC5\xBF"))
    pos += 2;
  return caseless_at(s, pos, "://") ? pos + 3 : NPOS;
}

bool is_target_char(char32_t cp) {
  return cp != '"' && cp != '\'' && cp != '>' && !is_pattern_space(cp);
}

// Where the target of an "href=" at `h` begins, or NPOS when no web address follows
// it. Only the first character of the target is looked at, so the test is O(1).
std::size_t target_begin(std::string_view s, std::size_t h) {
  if (!caseless_at(s, h, "href=")) return NPOS;
  std::size_t p = h + 5;
  if (p < s.size() && (s[p] == '"' || s[p] == '\'')) ++p;
  p = scheme_end(s, p);
  if (p == NPOS || p >= s.size()) return NPOS;
  std::size_t q = p;
  return is_target_char(text::next_code_point(s, q)) ? p : NPOS;
}

// The bytes besides white space and those beyond ASCII that end the target of an "href=".
constexpr std::string_view TARGET_STOPS = "\"'>";

std::size_t target_end(std::string_view s, std::size_t p) {
  while (true) {
    p = text::scan::find_space_non_ascii_or(s, p, TARGET_STOPS);  // addresses are mostly ASCII: no decoding
    if (p >= s.size() || static_cast<unsigned char>(s[p]) < 0x80) return p;
    std::size_t q = p;
    if (!is_target_char(text::next_code_point(s, q))) return p;
    p = q;
  }
}

// A forward-only search for a caseless ASCII `shape` that begins with a character
// without case ("<", ">"). Successive queries never go back, so all queries of one
// scan together read the text once.
class Cursor {
 public:
  Cursor(std::string_view s, std::string_view shape) : s_(s), shape_(shape) {}
  // First position at or after `from` where the shape stands; s.size() when none.
  std::size_t next(std::size_t from) {
    if (pos_ < from) pos_ = from;
    while (pos_ < s_.size()) {
      pos_ = shape_.size() == 1 ? text::scan::find_byte(s_, pos_, shape_[0])
                                : text::scan::find_pair(s_, pos_, shape_[0], shape_[1]);
      if (pos_ >= s_.size() || caseless_at(s_, pos_, shape_)) break;
      ++pos_;
    }
    return pos_;
  }

 private:
  std::string_view s_, shape_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_pattern_space(char32_t cp) { return text::is_space(cp); }

// How a match at `s0` comes about in a backtracking engine: "[^>]+" runs to the first
// ">" after "<a" (call it g), and since no later element can cross a ">", every way
// of matching ends its tag at g. Backtracking then tries the "href=" positions from
// right to left, so the last one before g that starts a web address wins. The lazy
// label stops at the first "</a>" after g. Hence:
//   - no ">" after "<a": no match here, nor at any later "<a";
//   - no "</a>" after g: likewise, since later tags end at or after g;
//   - no usable "href=" between s0 + 3 and g: no match here; try the next "<a".
// g and the first "</a>" only move forward as s0 does, and the right-most usable
// "href=" before g is kept up to date as g advances, so the scan is linear.
std::vector<Anchor> find_anchors(std::string_view html) {
  std::vector<Anchor> out;
  const std::size_t n = html.size();
  Cursor opens(html, "<a"), gts(html, ">"), closes(html, "</a>");
  std::size_t href_scan = 0;       // every position below this was tested for "href="
  std::size_t best_href = NPOS;    // the right-most usable "href=" below href_scan

  std::size_t pos = 0;
  while (true) {
    const std::size_t s0 = opens.next(pos);
    if (s0 >= n) break;
    const std::size_t g = gts.next(s0 + 2);
    if (g >= n) break;
    // Each "href=" is found by its "f=", three bytes on; the "=" stands before g + 4.
    const std::string_view up_to_eq_end = html.substr(0, std::min(g + 4, n));
    for (std::size_t f = href_scan + 3; (f = text::scan::find_pair(up_to_eq_end, f, 'f', '=')) < up_to_eq_end.size(); ++f)
      if (target_begin(html, f - 3) != NPOS) best_href = f - 3;
    href_scan = std::max(href_scan, g);
    if (best_href == NPOS || best_href < s0 + 3) {  // "[^>]+" needs one character
      pos = s0 + 1;
      continue;
    }
    const std::size_t e = closes.next(g + 1);
    if (e >= n) break;
    const std::size_t t0 = target_begin(html, best_href);
    const std::size_t t1 = target_end(html, t0);
    // The target includes its "http…://"; step back over the scheme to its start.
    std::size_t scheme = best_href + 5;
    if (html[scheme] == '"' || html[scheme] == '\'') ++scheme;
    out.push_back(Anchor{s0, e + 4, html.substr(scheme, t1 - scheme), html.substr(g + 1, e - g - 1)});
    pos = e + 4;
  }
  return out;
}

// Where the run of characters that LINK_RE takes after the scheme, from `p`, ends:
// at white space, "<", ">", a quotation mark, an apostrophe, ")" or "]", or at a
// byte that is not part of a well-formed character (the pattern engine matches
// nothing there).
constexpr std::string_view ADDRESS_STOPS = "<>\"')]";

std::size_t address_end(std::string_view s, std::size_t p) {
  while (true) {
    p = text::scan::find_space_non_ascii_or(s, p, ADDRESS_STOPS);
    if (p >= s.size() || static_cast<unsigned char>(s[p]) < 0x80) return p;
    std::size_t q = p;
    const char32_t cp = text::next_code_point(s, q);
    if ((cp == 0xFFFD && q == p + 1) || is_pattern_space(cp)) return p;  // one byte: an ill-formed one
    p = q;
  }
}

// Every match of LINK_RE begins with "http", an optional "s" (or LONG S) and "://",
// so only a "://" with such a scheme before it can begin one, not every "h" of the
// text. The "://"s come in text order, and so do the scheme starts they give (two
// "://" stand at least three bytes apart, a scheme is four to six bytes long), so
// the first that holds an address is the leftmost match.
std::vector<std::string_view> find_web_addresses(std::string_view s, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t taken = 0;  // the end of the last match: no match begins before it
  for (std::size_t from = 0; out.size() < limit;) {
    const std::size_t colon = text::scan::find_pair(s, from, ':', '/');
    if (colon + 2 >= s.size()) break;
    from = colon + 1;
    if (s[colon + 2] != '/') continue;
    for (const std::size_t scheme : {4, 5, 6}) {
      if (colon < taken + scheme || scheme_end(s, colon - scheme) != colon + 3) continue;
      if (const std::size_t end = address_end(s, colon + 3); end > colon + 3) {  // "+": one character at least
        out.push_back(s.substr(colon - scheme, end - (colon - scheme)));
        taken = from = end;
      }
      break;
    }
  }
  return out;
}

// A "<" matches when the first ">" after it is not directly next to it; when no ">"
// follows a "<", none follows any later "<" either, and the rest is plain text.
// The text between tags is copied in blocks into a buffer of the greatest length
// the result can have (a tag takes three bytes at least).
std::string replace_tags(std::string_view text, std::string_view replacement) {
  const std::size_t n = text.size();
  const std::size_t growth = replacement.size() > 3 ? replacement.size() - 3 : 0;
  std::string out(n + (n / 3 + 1) * growth + 16, '\0');
  char* o = out.data();
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t lt = text::scan::copy_until(text, pos, '<', o);
    if (lt == n) break;
    const std::size_t gt = text::scan::find_byte(text, lt + 1, '>');
    if (gt == n) {
      std::memcpy(o, text.data() + lt, n - lt);
      o += n - lt;
      break;
    }
    if (gt == lt + 1) {
      *o++ = '<';  // "<>" is no tag; its ">" is plain text too
      pos = gt;
      continue;
    }
    if (!replacement.empty()) std::memcpy(o, replacement.data(), replacement.size());
    o += replacement.size();
    pos = gt + 1;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace quenbase::phishing
