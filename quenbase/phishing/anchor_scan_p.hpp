// Linear-time scanners for the two HTML shapes that the link checks read: anchors
// with a web-address href, and tags; and the search for web addresses.
//
// Both give exactly the matches that a backtracking engine gives for the patterns
// below (left to right, non-overlapping), but never rescan the text: a paste of
// many unclosed anchors costs what its length costs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::phishing {

// The anchor shape, caseless and with "." matching line breaks. The last "href=" of a
// tag whose value is a web address wins, the tag ends at its first ">", and the label
// runs to the next "</a>".
inline constexpr std::string_view ANCHOR_RE =
    R"(<a[^>]+href=["']?(https?://[^"'\p{Z}\t-\r\x{85}>]+)["']?[^>]*>(.*?)</a>)";
// The tag shape.
inline constexpr std::string_view TAG_RE = "<[^>]+>";

struct Anchor {
  std::size_t begin = 0, end = 0;  // byte offsets of the whole match
  std::string_view target;         // the web address of the href
  std::string_view label;          // everything between the tag's ">" and "</a>"
};

// Every match of ANCHOR_RE in `html`, left to right. The views point into `html`.
std::vector<Anchor> find_anchors(std::string_view html);

// `text` with every match of TAG_RE replaced by `replacement`.
std::string replace_tags(std::string_view text, std::string_view replacement);

// Every match of LINK_RE (content_tables.hpp, caseless) in `text`, left to right,
// at most `limit` of them; the views point into `text`.
std::vector<std::string_view> find_web_addresses(std::string_view text, std::size_t limit);

// The white space of the link patterns: Unicode's White_Space set (tab to carriage
// return, NEXT LINE, and the space, line and paragraph separators), so that the scanner
// and the address pattern end an address at the same character.
bool is_pattern_space(char32_t cp);

}  // namespace quenbase::phishing
