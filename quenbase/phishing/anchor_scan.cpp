#include "quenbase/phishing/anchor_scan.hpp"

#include "quenbase/text.hpp"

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

std::size_t target_end(std::string_view s, std::size_t p) {
  while (p < s.size()) {
    std::size_t q = p;
    if (!is_target_char(text::next_code_point(s, q))) break;
    p = q;
  }
  return p;
}

// A forward-only search for a caseless ASCII `shape` that begins with a character
// without case ("<", ">"): memchr finds each candidate. Successive queries never go
// back, so all queries of one scan together read the text once.
class Cursor {
 public:
  Cursor(std::string_view s, std::string_view shape) : s_(s), shape_(shape) {}
  // First position at or after `from` where the shape stands; s.size() when none.
  std::size_t next(std::size_t from) {
    if (pos_ < from) pos_ = from;
    while (pos_ < s_.size()) {
      const void* hit = std::memchr(s_.data() + pos_, shape_[0], s_.size() - pos_);
      if (hit == nullptr) {
        pos_ = s_.size();
        break;
      }
      pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
      if (caseless_at(s_, pos_, shape_)) break;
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
    // Each "href=" is found by its "=", four bytes on.
    const std::size_t eq_end = std::min(g + 4, n);
    for (std::size_t q = href_scan + 4; q < eq_end; ++q) {
      const void* hit = std::memchr(html.data() + q, '=', eq_end - q);
      if (hit == nullptr) break;
      q = static_cast<std::size_t>(static_cast<const char*>(hit) - html.data());
      if (target_begin(html, q - 4) != NPOS) best_href = q - 4;
    }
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

// A "<" matches when the first ">" after it is not directly next to it; when no ">"
// follows a "<", none follows any later "<" either, and the rest is plain text.
std::string replace_tags(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    if (lt == NPOS) break;
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == NPOS) break;
    if (gt == lt + 1) {
      out.append(text.substr(pos, gt - pos));  // "<>" is no tag; its ">" is plain text too
      pos = gt;
      continue;
    }
    out.append(text.substr(pos, lt - pos));
    out.append(replacement);
    pos = gt + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace quenbase::phishing
