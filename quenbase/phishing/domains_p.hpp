// Pure helpers on domains and text that the sender and link checks share, and
// the look-alike tables behind them. Nothing here looks anything up outside the process.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::phishing {

// Characters of other alphabets that imitate Latin letters and digits, in table order.
extern const std::array<std::pair<char32_t, char32_t>, 21> CONFUSABLES;
// Digits and symbols that stand in for letters.
extern const std::array<std::pair<char, char>, 10> LEET;
// Imitated brand words; the order decides which one a domain is reported for.
extern const std::array<std::string_view, 36> BRANDS;
// Cheap, much-abused top-level domain labels.
extern const std::array<std::string_view, 18> RISKY_TLDS;

bool is_risky_tld(std::string_view label);
// What follows the last dot of a domain or host (all of it when it has none).
std::string_view last_label(std::string_view domain);

// Lower-case domain after the first "@" that is followed by a domain character.
std::optional<std::string> _domain_of(std::optional<std::string_view> address);
// The last two labels of a domain.
std::optional<std::string> _registrable(std::optional<std::string_view> domain);
// Look-alike characters replaced, then NFKC.
std::string _deconfuse(std::string_view text);
// LEET characters replaced.
std::string _deleet(std::string_view text);
// The brand word that the domain's first label imitates, if any.
std::optional<std::string> _looks_like_brand(std::optional<std::string_view> domain);
// Every look-alike character of the text (table keys and code points above U+2000), in order.
std::vector<char32_t> _has_confusables(std::optional<std::string_view> text);

}  // namespace quenbase::phishing
