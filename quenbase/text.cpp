#include "quenbase/text.hpp"

#include "quenbase/text/ascii.hpp"
#include "quenbase/text/scan.hpp"

#include <pcre2.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <array>
#include <stdexcept>
#include <utility>

namespace quenbase::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length in bytes of the well-formed sequence at `pos`, or 0 when the bytes
// there are ill-formed (overlong forms, surrogates and values above U+10FFFF
// included). Follows the table of well-formed byte sequences of Unicode 3.9.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  const std::size_t left = s.size() - pos;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && is_continuation(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = at(1);
    const bool second_ok = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF)
                           : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                        : is_continuation(b1);
    return second_ok && is_continuation(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = at(1);
    const bool second_ok = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF)
                           : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                        : is_continuation(b1);
    return second_ok && is_continuation(at(2)) && is_continuation(at(3)) ? 4 : 0;
  }
  return 0;
}

// Length of the maximal subpart of an ill-formed sequence at `pos`: a lead byte and
// as many of the continuation bytes it allows as follow it, at least one byte.
// Replacing each such run by one U+FFFD is the practice the Unicode Standard
// recommends, and what ICU and most decoders do.
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the next byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  std::size_t end = pos + 1;
  for (std::size_t got = 0; got < need && end < s.size(); ++got, ++end) {
    const auto b = static_cast<unsigned char>(s[end]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return end - pos;
}

}  // namespace

namespace {

// UTF-8 well-formedness as a state machine over classes of bytes (the table of
// well-formed byte sequences of Unicode 3.9), one table step per byte and no
// branch on the byte's value: text in other scripts is mostly multi-byte.
enum Utf8State : unsigned char {
  AT_START,     // between characters
  BAD,          // ill-formed; stays so
  NEED_1,       // one more continuation byte (80..BF)
  NEED_2,       // two more
  NEED_3,       // three more
  AFTER_E0,     // next A0..BF, then one more (no overlong forms)
  AFTER_ED,     // next 80..9F, then one more (no surrogates)
  AFTER_F0,     // next 90..BF, then two more (no overlong forms)
  AFTER_F4,     // next 80..8F, then two more (nothing above U+10FFFF)
  STATES
};

enum Utf8Class : unsigned char { ASCII, C80_8F, C90_9F, CA0_BF, NEVER, LEAD2, E0, LEAD3, ED, F0, LEAD4, F4, CLASSES };

constexpr std::array<Utf8Class, 256> UTF8_CLASS = [] {
  std::array<Utf8Class, 256> c{};
  for (int b = 0; b < 256; ++b) {
    c[b] = b < 0x80 ? ASCII : b < 0x90 ? C80_8F : b < 0xA0 ? C90_9F : b < 0xC0 ? CA0_BF
           : b < 0xC2 ? NEVER : b < 0xE0 ? LEAD2 : b == 0xE0 ? E0 : b == 0xED ? ED : b < 0xF0 ? LEAD3
           : b == 0xF0 ? F0 : b < 0xF4 ? LEAD4 : b == 0xF4 ? F4 : NEVER;
  }
  return c;
}();

constexpr std::array<std::array<Utf8State, CLASSES>, STATES> UTF8_NEXT = [] {
  std::array<std::array<Utf8State, CLASSES>, STATES> t{};
  for (auto& row : t) row.fill(BAD);
  t[AT_START][ASCII] = AT_START;
  t[AT_START][LEAD2] = NEED_1;
  t[AT_START][E0] = AFTER_E0;
  t[AT_START][LEAD3] = NEED_2;
  t[AT_START][ED] = AFTER_ED;
  t[AT_START][F0] = AFTER_F0;
  t[AT_START][LEAD4] = NEED_3;
  t[AT_START][F4] = AFTER_F4;
  for (const Utf8Class c : {C80_8F, C90_9F, CA0_BF}) {
    t[NEED_1][c] = AT_START;
    t[NEED_2][c] = NEED_1;
    t[NEED_3][c] = NEED_2;
  }
  t[AFTER_E0][CA0_BF] = NEED_1;
  t[AFTER_ED][C80_8F] = t[AFTER_ED][C90_9F] = NEED_1;
  t[AFTER_F0][C90_9F] = t[AFTER_F0][CA0_BF] = NEED_2;
  t[AFTER_F4][C80_8F] = NEED_2;
  return t;
}();

// The same machine with the class lookup folded in, one 64-bit row per byte: bits
// 6s..6s+5 of a byte's row hold 6 times the state that follows state s. A state is
// kept as that multiple, so a step is one load by the byte, a shift and a mask,
// and the chain from one byte's step to the next is the shift alone, not a second
// lookup that waits on the first.
constexpr unsigned STATE_BITS = 6;
static_assert(STATES * STATE_BITS <= 64 && STATES * STATE_BITS <= (1u << STATE_BITS));
constexpr std::array<std::uint64_t, 256> UTF8_ROW = [] {
  std::array<std::uint64_t, 256> rows{};
  for (int b = 0; b < 256; ++b)
    for (unsigned s = 0; s < STATES; ++s)
      rows[static_cast<std::size_t>(b)] |= std::uint64_t{UTF8_NEXT[s][UTF8_CLASS[static_cast<std::size_t>(b)]]} * STATE_BITS
                                           << (s * STATE_BITS);
  return rows;
}();
constexpr std::uint64_t AT_START_ROW_STATE = AT_START * STATE_BITS, BAD_ROW_STATE = BAD * STATE_BITS;

// Length of the longest prefix of `s` made of well-formed sequences: all of `s`
// when it is valid UTF-8. Between characters, the run of ASCII that follows is
// skipped by the byte scan, as most mail is mostly ASCII, base64 and markup above
// all; elsewhere up to eight steps at a time. A step block only tells that the
// text went wrong somewhere in it, so the exact end is then found from the last
// place that was known to lie between characters, a few blocks back at most.
std::size_t valid_prefix(std::string_view s) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t pos = 0, between = 0;  // `between`: a position between characters
  std::uint64_t state = AT_START_ROW_STATE;
  while (pos < n) {
    if (state == AT_START_ROW_STATE) {
      pos = between = scan::find_non_ascii(s, pos, n);
      if (pos == n) break;
    }
    // Up to eight steps before looking for ASCII again.
    const std::size_t stop = std::min(n, pos + 8);
    for (; pos < stop; ++pos) state = (UTF8_ROW[static_cast<unsigned char>(d[pos])] >> state) & 63u;
    if (state == BAD_ROW_STATE) break;
  }
  if (state == AT_START_ROW_STATE) return n;
  for (std::size_t len; between < n && (len = sequence_length(s, between)) > 0;) between += len;
  return between;
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return valid_prefix(s) == s.size(); }

std::optional<Utf8View> Utf8View::checked(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return Utf8View(bytes);
}

Utf8View Utf8View::repaired(std::string_view bytes, std::string& repaired) {
  if (is_valid_utf8(bytes)) return Utf8View(bytes);
  // The repair is made in full before `repaired` changes: `bytes` may view it.
  std::string fixed = to_valid_utf8(bytes);
  repaired = std::move(fixed);
  return Utf8View(repaired);
}

Utf8Text::Utf8Text(std::string bytes) : s_(is_valid_utf8(bytes) ? std::move(bytes) : to_valid_utf8(bytes)) {}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t len = sequence_length(s, pos);
  if (len == 0) {
    ++pos;
    return REPLACEMENT;
  }
  char32_t cp = 0;
  switch (len) {
    case 1: cp = b0; break;
    case 2: cp = b0 & 0x1F; break;
    case 3: cp = b0 & 0x0F; break;
    default: cp = b0 & 0x07; break;
  }
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

std::size_t length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) {
    const std::size_t len = sequence_length(s, pos);
    pos += len == 0 ? 1 : len;
  }
  return count;
}

bool has_length_at_least(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size() && count < n; ++count) {
    const std::size_t len = sequence_length(s, pos);
    pos += len == 0 ? 1 : len;
  }
  return count >= n;
}

std::string cut(std::string_view s, std::size_t n) {
  // Each ASCII byte is a code point of its own: a head that is all ASCII is cut
  // by its length (what is shown is mostly a short ASCII subject or address).
  std::size_t ascii = 0;
  while (ascii < s.size() && ascii < n && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  if (ascii == n || ascii == s.size()) return std::string(s.substr(0, ascii));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
    const std::size_t len = sequence_length(s, pos);
    pos += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, pos));
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Well-formed runs are found by the fast check and copied whole; only the bytes
// where it stops are looked at one by one.
std::string to_valid_utf8(std::string_view bytes) {
  std::size_t pos = valid_prefix(bytes);
  if (pos == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t copied = 0;
  while (pos < bytes.size()) {
    out.append(bytes.data() + copied, pos - copied);
    append_utf8(out, REPLACEMENT);
    pos += maximal_subpart(bytes, pos);
    copied = pos;
    pos += valid_prefix(bytes.substr(pos));
  }
  out.append(bytes.data() + copied, pos - copied);
  return out;
}

std::string size_in_words(std::size_t bytes) {
  // Decimal units, as file managers and disks count them: a megabyte is 10^6 bytes.
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* UNITS[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (v >= 999.5 && unit + 1 < std::size(UNITS)) {
    v /= 1000;
    ++unit;
  }
  // One decimal below ten ("2.4 GB"), none above ("150 MB"), no ".0" ("2 GB").
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 9.95 ? "%.1f" : "%.0f", v);
  std::string number = buf;
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return number + " " + UNITS[unit];
}

bool is_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  // Walk back one code point at a time: step over continuation bytes to the lead.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && is_continuation(static_cast<unsigned char>(s[lead]))) --lead;
    std::size_t next = lead;
    const char32_t cp = next_code_point(s, next);
    if (next != end) {
      // The bytes before `end` are not one whole sequence: an ill-formed byte.
      break;
    }
    if (!is_space(cp)) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

namespace {

// ICU builds the normaliser once per process behind its own once-flag; fetching it
// through a function-local static makes that hand-over one the C++ runtime (and
// ThreadSanitizer, which does not see inside ICU) knows about, and saves the lookup.
const icu::Normalizer2* nfkc_normaliser() {
  static const icu::Normalizer2* const norm = [] {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(err);
    return U_FAILURE(err) ? nullptr : n;
  }();
  return norm;
}

}  // namespace

// ASCII text is left as it is by NFKC and only has A-Z mapped by lower-casing; the
// engine calls both on short ASCII names all the time, where ICU's set-up costs
// more than the work.
std::string nfkc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  const std::string valid = to_valid_utf8(s);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* norm = nfkc_normaliser();
  if (norm == nullptr) return valid;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  norm->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                      nullptr, err);
  return U_FAILURE(err) ? valid : out;
}

std::string lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string valid = to_valid_utf8(s);
  UErrorCode err = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  // The root locale: language-neutral full lower-casing, whatever the process locale.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())),
                            sink, nullptr, err);
  return U_FAILURE(err) ? valid : out;
}

std::string_view Match::str(std::string_view subject, std::size_t i) const {
  if (i >= groups.size() || !groups[i].matched) return {};
  return subject.substr(groups[i].begin, groups[i].end - groups[i].begin);
}

// ---------------------------------------------------------------------------
// Pattern

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t newline = PCRE2_NEWLINE_ANYCRLF;

  ~Impl() { pcre2_code_free(code); }

  struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
  };

  // One call of pcre2_match. The JIT code runs on a small machine stack; when a
  // pattern needs more than that, the interpreter (heap frames) does the match.
  int match(std::string_view subject, std::size_t start, std::uint32_t options, MatchData& md) const {
    const auto* sub = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code, sub, subject.size(), start, options, md.data, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code, sub, subject.size(), start, options | PCRE2_NO_JIT, md.data, nullptr);
    return rc;
  }

  static Match to_match(int rc, MatchData& md) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    const std::uint32_t pairs = pcre2_get_ovector_count(md.data);
    Match m;
    m.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET) {
        m.groups[i] = {ov[2 * i], ov[2 * i + 1], true};
      }
    }
    return m;
  }
};

Pattern::Pattern(std::string_view pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
  // PCRE2_MATCH_INVALID_UTF implies PCRE2_UTF and makes matching safe on any
  // bytes without a validity check per call, which would cost the rest of the
  // subject each time a caller scans a long text match by match.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & CASELESS) options |= PCRE2_CASELESS;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  // At compile time, so that the JIT code serves anchored matches too.
  if (flags & ANCHORED) options |= PCRE2_ANCHORED;
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  // A line ends at LF, CR LF or CR, as in the message parser: "." stops at each.
  pcre2_set_newline(ctx, impl_->newline);
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                              &error, &offset, ctx);
  pcre2_compile_context_free(ctx);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("bad pattern at offset " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(message));
  }
  // Without JIT support (or memory for it) the interpreter serves; same results.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::optional<Match> Pattern::search(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  Impl::MatchData md(impl_->code);
  if (md.data == nullptr) return std::nullopt;
  const int rc = impl_->match(subject, start, 0, md);
  if (rc < 0) return std::nullopt;  // no match, or a match error: both count as no match
  return Impl::to_match(rc, md);
}

bool Pattern::matches_from(std::string_view subject, std::span<const std::size_t> starts) const {
  if (starts.empty()) return false;
  Impl::MatchData md(impl_->code);  // one for all the attempts
  if (md.data == nullptr) return false;
  for (const std::size_t start : starts)
    if (start <= subject.size() && impl_->match(subject, start, 0, md) >= 0) return true;
  return false;
}

bool Pattern::full_match(std::string_view subject) const {
  Impl::MatchData md(impl_->code);
  if (md.data == nullptr) return false;
  return impl_->match(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md) >= 0;
}

std::vector<Match> Pattern::find_all(std::string_view subject, std::size_t limit) const {
  std::vector<Match> out;
  Impl::MatchData md(impl_->code);
  if (md.data == nullptr) return out;
  std::size_t start = 0;
  std::uint32_t options = 0;
  const bool crlf_is_newline = impl_->newline == PCRE2_NEWLINE_ANY ||
                               impl_->newline == PCRE2_NEWLINE_CRLF ||
                               impl_->newline == PCRE2_NEWLINE_ANYCRLF;
  while (out.size() < limit && start <= subject.size()) {
    const int rc = impl_->match(subject, start, options, md);
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // An empty match was found at `start` and no non-empty one starts there:
      // move on by one character (a CR LF pair counts as one).
      options = 0;
      if (start >= subject.size()) break;
      std::size_t next = start + 1;
      if (crlf_is_newline && subject[start] == '\r' && next < subject.size() && subject[next] == '\n') {
        ++next;
      } else {
        while (next < subject.size() && is_continuation(static_cast<unsigned char>(subject[next]))) ++next;
      }
      start = next;
      continue;
    }
    if (rc < 0) break;
    Match m = Impl::to_match(rc, md);
    const std::size_t b = m.begin(), e = m.end();
    if (e < b) break;  // \K tricks; not used by this project's patterns
    out.push_back(std::move(m));
    // After an empty match, look for a non-empty one at the same place before
    // moving on, as Perl and Python do.
    options = b == e ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    start = e;
  }
  return out;
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(last, m.begin() - last));
    out.append(replacement);
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

}  // namespace quenbase::text
