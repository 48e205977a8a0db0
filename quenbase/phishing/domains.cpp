#include "quenbase/phishing/domains_p.hpp"

#include "quenbase/text.hpp"

#include <algorithm>
#include <cstdint>

namespace quenbase::phishing {

const std::array<std::pair<char32_t, char32_t>, 21> CONFUSABLES = {{
    {U'\u0430', U'a'},  // CYRILLIC SMALL LETTER A
    {U'\u0435', U'e'},  // CYRILLIC SMALL LETTER IE
    {U'\u043E', U'o'},  // CYRILLIC SMALL LETTER O
    {U'\u0440', U'p'},  // CYRILLIC SMALL LETTER ER
    {U'\u0441', U'c'},  // CYRILLIC SMALL LETTER ES
    {U'\u0443', U'y'},  // CYRILLIC SMALL LETTER U
    {U'\u0445', U'x'},  // CYRILLIC SMALL LETTER HA
    {U'\u0456', U'i'},  // CYRILLIC SMALL LETTER BYELORUSSIAN-UKRAINIAN I
    {U'\u0455', U's'},  // CYRILLIC SMALL LETTER DZE
    {U'\u0501', U'd'},  // CYRILLIC SMALL LETTER KOMI DE
    {U'\u0261', U'g'},  // LATIN SMALL LETTER SCRIPT G
    {U'\u217C', U'l'},  // SMALL ROMAN NUMERAL FIFTY
    {U'\u0399', U'I'},  // GREEK CAPITAL LETTER IOTA
    {U'\u041E', U'O'},  // CYRILLIC CAPITAL LETTER O
    {U'\uFF10', U'0'},  // FULLWIDTH DIGIT ZERO
    {U'\uFF11', U'1'},  // FULLWIDTH DIGIT ONE
    {U'\u1D20', U'v'},  // LATIN LETTER SMALL CAPITAL V
    {U'\uFF4D', U'm'},  // FULLWIDTH LATIN SMALL LETTER M
    {U'\u0251', U'a'},  // LATIN SMALL LETTER ALPHA
    {U'\u03BD', U'v'},  // GREEK SMALL LETTER NU
    {U'\u03C4', U't'},  // GREEK SMALL LETTER TAU
}};

const std::array<std::pair<char, char>, 10> LEET = {{
    {'0', 'o'},
    {'1', 'l'},
    {'3', 'e'},
    {'4', 'a'},
    {'5', 's'},
    {'7', 't'},
    {'@', 'a'},
    {'$', 's'},
    {'!', 'i'},
    {'|', 'l'},
}};

const std::array<std::string_view, 36> BRANDS = {
    "microsoft", "office365", "outlook",  "google",    "gmail",       "apple",
    "icloud",    "amazon",    "paypal",   "netflix",   "dhl",         "fedex",
    "ups",       "dropbox",   "docusign", "linkedin",  "facebook",    "instagram",
    "whatsapp",  "hmrc",      "irs",      "revolut",   "wise",        "santander",
    "barclays",  "hsbc",      "chase",    "wellsfargo", "coinbase",   "binance",
    "adobe",     "zoom",      "teams",    "onedrive",  "sharepoint",  "bankofamerica",
};

const std::array<std::string_view, 18> RISKY_TLDS = {
    "cf",  "gq",  "ml",   "tk",   "fit",  "kim",  "men",   "mov",    "top",
    "xyz", "zip", "date", "link", "loan", "work", "click", "review", "country",
};

bool is_risky_tld(std::string_view label) {
  return std::find(RISKY_TLDS.begin(), RISKY_TLDS.end(), label) != RISKY_TLDS.end();
}

std::string_view last_label(std::string_view domain) {
  const std::size_t dot = domain.rfind('.');
  return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

namespace {

bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::optional<char32_t> confusable_of(char32_t cp) {
  for (const auto& [key, replacement] : CONFUSABLES)
    if (key == cp) return replacement;
  return std::nullopt;
}

std::string without_hyphens_and_underscores(std::string s) {
  std::erase_if(s, [](char c) { return c == '-' || c == '_'; });
  return s;
}

// Bit i: the lower-case letter 'a' + i occurs in `s`.
std::uint32_t letters_in(std::string_view s) {
  std::uint32_t set = 0;
  for (const char c : s)
    if (c >= 'a' && c <= 'z') set |= std::uint32_t{1} << (c - 'a');
  return set;
}

bool exempt(std::string_view low, std::string_view brand) {
  // Only the brand's own ".com" domain and its sub-domains are its own.
  const std::string own = std::string(brand) + ".com";
  if (low == own) return true;
  return low.size() > own.size() && low.ends_with(own) && low[low.size() - own.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> _domain_of(std::optional<std::string_view> address) {
  const std::string_view s = address.value_or(std::string_view{});
  // One forward pass: an "@" that is not followed by a domain character is passed
  // over, so a million of them still cost one look each.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '@' || !is_domain_char(s[i + 1])) continue;
    std::size_t end = i + 1;
    while (end < s.size() && is_domain_char(s[end])) ++end;
    std::string run(s.substr(i + 1, end - i - 1));
    while (!run.empty() && run.back() == '.') run.pop_back();
    std::transform(run.begin(), run.end(), run.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return run;
  }
  return std::nullopt;
}

std::optional<std::string> _registrable(std::optional<std::string_view> domain) {
  if (!domain || domain->empty()) return std::nullopt;
  const std::string_view d = *domain;
  const std::size_t last = d.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(d);
  const std::size_t before = d.rfind('.', last - 1);
  if (before == std::string_view::npos) return std::string(d);
  return std::string(d.substr(before + 1));
}

std::string _deconfuse(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {  // no look-alike is ASCII
      replaced.push_back(text[pos++]);
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = text::next_code_point(text, pos);
    if (const auto r = confusable_of(cp))
      text::append_utf8(replaced, *r);
    else
      replaced.append(text.substr(start, pos - start));  // keeps the bytes as they were
  }
  return text::nfkc(replaced);
}

std::string _deleet(std::string_view text) {
  // Every key is ASCII, and ASCII bytes never occur inside a multi-byte sequence.
  std::string out(text);
  for (char& c : out)
    for (const auto& [key, replacement] : LEET)
      if (c == key) {
        c = replacement;
        break;
      }
  return out;
}

std::optional<std::string> _looks_like_brand(std::optional<std::string_view> domain) {
  if (!domain || domain->empty()) return std::nullopt;
  const std::string low = text::lower(*domain);
  const std::string_view base = std::string_view(low).substr(0, low.find('.'));
  const std::string deconfused = _deconfuse(base);
  const std::string forms[] = {without_hyphens_and_underscores(deconfused),
                               without_hyphens_and_underscores(_deleet(deconfused))};
  static const std::array<std::uint32_t, BRANDS.size()> brand_letters = [] {
    std::array<std::uint32_t, BRANDS.size()> out{};
    for (std::size_t b = 0; b < BRANDS.size(); ++b) out[b] = letters_in(BRANDS[b]);
    return out;
  }();
  for (const std::string& form : forms) {
    if (&form != &forms[0] && form == forms[0]) break;  // nothing to replace: the same search again
    // A brand is only searched for in a form that has all its letters.
    const std::uint32_t present = letters_in(form);
    for (std::size_t b = 0; b < BRANDS.size(); ++b)
      if ((brand_letters[b] & ~present) == 0 && form.find(BRANDS[b]) != std::string::npos && !exempt(low, BRANDS[b]))
        return std::string(BRANDS[b]);
  }
  return std::nullopt;
}

std::vector<char32_t> _has_confusables(std::optional<std::string_view> text) {
  std::vector<char32_t> found;
  const std::string_view s = text.value_or(std::string_view{});
  for (std::size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {  // no look-alike is ASCII
      ++pos;
      continue;
    }
    const char32_t cp = text::next_code_point(s, pos);
    if (cp > 0x2000 || confusable_of(cp)) found.push_back(cp);
  }
  return found;
}

}  // namespace quenbase::phishing
