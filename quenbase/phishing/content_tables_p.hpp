// The constant tables of the body, link, attachment and wording checks.
#pragma once

#include "quenbase/phishing/wording_prefilter_p.hpp"

#include <array>
#include <span>
#include <string_view>

namespace quenbase::phishing {

// Public link-shortening services: bare lower-case hosts of two labels, matched exactly.
extern const std::array<std::string_view, 12> SHORTENERS;

// White space in the Unicode sense (the White_Space property): the separators (Z), tab
// to carriage return, and NEXT LINE. The engine's own "\s" also takes U+180E MONGOLIAN
// VOWEL SEPARATOR, which Unicode has not counted as white space since 6.3, so the
// patterns below spell the class out instead.
inline constexpr std::string_view SPACE_CLASS = R"([\p{Z}\t-\r\x{85}])";

// A web address, caseless: the scheme and every character up to white space, "<", ">",
// a quotation mark, an apostrophe, ")" or "]".
inline constexpr std::string_view LINK_RE = R"(https?://[^\p{Z}\t-\r\x{85}<>"')\]]+)";

// A host that is four runs of decimal digits joined by dots.
inline constexpr std::string_view BARE_ADDRESS_RE = R"(^\d+\.\d+\.\d+\.\d+$)";

// Pressure wording: each row a caseless pattern, the label that names it, and what
// every match of the pattern begins with at the start of a word (empty: the row is
// searched for everywhere).
struct UrgencyRow {
  std::string_view pattern, label;
  std::span<const WordLead> leads;
};
extern const std::array<UrgencyRow, 8> URGENCY;

// Risky attachment types, tested in this order; the first class whose extension
// ends the lower-cased file name gives the finding.
struct AttachmentClass {
  std::string_view sev, title_prefix, detail;
  std::span<const std::string_view> extensions;  // without the dot
};
extern const std::array<std::string_view, 17> EXECUTABLE_EXTENSIONS;
extern const std::array<std::string_view, 4> ARCHIVE_EXTENSIONS;
extern const std::array<std::string_view, 5> MACRO_EXTENSIONS;
extern const std::array<AttachmentClass, 3> ATTACHMENT_CLASSES;

}  // namespace quenbase::phishing
