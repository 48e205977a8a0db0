// What the readers share: their limits, the list of links that each fills (kept
// unique, and bounded), and the search for web addresses in plain text.
#pragma once

#include "quenbase/carried/content.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::carried {

// The most links a carrier gives; more and it is over its limit. Real documents
// hold tens; a crafted one may hold millions, each of them a finding to judge.
inline constexpr std::size_t MAX_LINKS = 2000;
// The longest address or shown text kept; longer ones are cut (on a UTF-8 boundary).
inline constexpr std::size_t MAX_TEXT = 4096;

// The links of one carrier in the order found, each (address, shown text) once.
class LinkList {
 public:
  // Adds a link; false when the list is full (the carrier is then over its limit).
  // Blank addresses are dropped; every text is made valid UTF-8 and cut to MAX_TEXT.
  bool add(std::string_view url, std::string_view shown = {});
  bool full() const { return links_.size() >= MAX_LINKS; }
  std::vector<Link> take() { return std::move(links_); }

 private:
  std::vector<Link> links_;
  std::set<std::pair<std::string, std::string>> seen_;
};

// The web addresses in `text`: those that start with a scheme of the web
// (http://, https://) or with "www.", in order, each ending at white space, at a
// quote or an angle bracket, and without the punctuation that ends a sentence.
std::vector<std::string_view> find_urls(std::string_view text);

// `text` made valid UTF-8 and cut to at most `limit` bytes without splitting a character.
std::string clean_text(std::string_view text, std::size_t limit = MAX_TEXT);

}  // namespace quenbase::carried
