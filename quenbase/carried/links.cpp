#include "quenbase/carried/links_p.hpp"

#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

namespace quenbase::carried {

namespace {

using text::lower_ascii;

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower_ascii(text[at + i]) != prefix[i]) return false;
  return true;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Where an address that starts at `at` ends: at white space, a control byte, a
// quote, an angle bracket or a backslash (none of which an address holds unescaped).
std::size_t address_end(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') break;
    ++end;
  }
  return end;
}

// Drops the punctuation that ends the sentence around an address, and a closing
// bracket that the address did not open.
std::string_view without_trailing_punctuation(std::string_view url) {
  while (!url.empty()) {
    const char last = url.back();
    if (last == '.' || last == ',' || last == ';' || last == ':' || last == '!' || last == '?') {
      url.remove_suffix(1);
      continue;
    }
    const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
    if (open != 0) {
      std::size_t opened = 0, closed = 0;
      for (const char c : url) {
        opened += c == open;
        closed += c == last;
      }
      if (closed > opened) {
        url.remove_suffix(1);
        continue;
      }
    }
    break;
  }
  return url;
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t limit) {
  std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::to_valid_utf8(text);
  if (valid.size() <= limit) return valid;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
  valid.resize(cut);
  return valid;
}

bool LinkList::add(std::string_view url, std::string_view shown) {
  if (full()) return false;
  std::string address = clean_text(text::trim(url));
  if (address.empty()) return true;
  std::string text = clean_text(text::trim(shown));
  if (!seen_.emplace(address, text).second) return true;
  links_.push_back({.url = std::move(address), .shown = std::move(text)});
  return true;
}

std::vector<std::string_view> find_urls(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = lower_ascii(text[at]);
    std::size_t length = 0;
    const bool at_word_start = at == 0 || !is_word_char(text[at - 1]);
    if (c == 'h' && at_word_start) {
      if (starts_with_nocase(text, at, "https://"))
        length = 8;
      else if (starts_with_nocase(text, at, "http://"))
        length = 7;
    } else if (c == 'w' && at_word_start && starts_with_nocase(text, at, "www.")) {
      length = 4;
    }
    if (length == 0) {
      ++at;
      continue;
    }
    const std::size_t end = address_end(text, at);
    const std::string_view url = without_trailing_punctuation(text.substr(at, end - at));
    // An address needs something after its scheme or its "www.".
    if (url.size() > length) found.push_back(url);
    at = end;
  }
  return found;
}

}  // namespace quenbase::carried
