// The constant tables of the body, link, attachment and wording checks.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace quenbase::phishing {

// Public link-shortening services: bare lower-case hosts of two labels, matched exactly.
extern const std::array<std::string_view, 12> SHORTENERS;

// A web address, caseless: the scheme and every character up to white space, "<", ">",
// a quotation mark, an apostrophe, ")" or "]".
inline constexpr std::string_view LINK_RE = R"(https?://[^\s<>"')\]]+)";

// A host that is four runs of decimal digits joined by dots.
inline constexpr std::string_view BARE_ADDRESS_RE = R"(^\d+\.\d+\.\d+\.\d+$)";

// Pressure wording: each row a caseless pattern and the label that names it.
struct UrgencyRow {
  std::string_view pattern, label;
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
