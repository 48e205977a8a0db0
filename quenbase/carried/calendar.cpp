// iCalendar: the content lines of every component, read flat (a property's place
// in the nesting of components does not change what its address is), each
// unfolded; the URL property is an address itself, DESCRIPTION and LOCATION are
// texts whose escapes are undone and in which addresses are looked for, and an
// HTML description (X-ALT-DESC;FMTTYPE=text/html) is kept as an HTML document.
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <string>

namespace quenbase::carried {

namespace {

// The most HTML descriptions kept, and the longest.
constexpr std::size_t MAX_HTML_DOCUMENTS = 64;
constexpr std::size_t MAX_HTML_SIZE = 1 << 20;

using text::lower_ascii;

bool icontains(std::string_view haystack, std::string_view needle) {
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at)
    if (text::iequals_ascii(haystack.substr(at, needle.size()), needle)) return true;
  return false;
}

// Reads the content lines of `bytes` one at a time, each unfolded: a line break
// (CRLF or a bare LF) followed by a space or a tab joins the next line to this one.
class Lines {
 public:
  explicit Lines(std::string_view bytes) : rest_(bytes) {}

  bool next(std::string& line) {
    line.clear();
    if (rest_.empty()) return false;
    while (true) {
      const std::size_t eol = rest_.find('\n');
      std::string_view part = rest_.substr(0, eol);
      rest_ = eol == std::string_view::npos ? std::string_view{} : rest_.substr(eol + 1);
      if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
      line += part;
      if (rest_.empty() || (rest_[0] != ' ' && rest_[0] != '\t')) return true;
      rest_.remove_prefix(1);
    }
  }

 private:
  std::string_view rest_;
};

struct Property {
  std::string_view name;    // without a group ("item1.URL" is URL)
  std::string_view params;  // ";FMTTYPE=text/html", say
  std::string_view value;
};

// Splits a content line at its first colon outside a quoted parameter value.
bool split_property(std::string_view line, Property& out) {
  bool quoted = false;
  std::size_t name_end = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ';' && name_end == std::string_view::npos) name_end = i;
    if (c == ':') {
      if (name_end == std::string_view::npos) name_end = i;
      std::string_view name = line.substr(0, name_end);
      if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
      out = {.name = name, .params = line.substr(name_end, i - name_end), .value = line.substr(i + 1)};
      return true;
    }
  }
  return false;
}

// A TEXT value with its escapes undone: \n and \N a line break, \\ \; \, themselves.
std::string unescape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += (next == 'n' || next == 'N') ? '\n' : next;
  }
  return out;
}

}  // namespace

Content read_calendar(std::string_view bytes) {
  Content content;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  Lines lines(bytes);
  LinkList links;
  std::string line;
  bool opened = false;
  while (lines.next(line)) {
    Property property;
    if (line.empty() || !split_property(line, property)) continue;
    if (!opened) {
      // The first content line opens the calendar; anything else is not one.
      if (!text::iequals_ascii(property.name, "BEGIN") || !text::iequals_ascii(property.value, "VCALENDAR")) {
        content.state = Content::State::damaged;
        break;
      }
      opened = true;
      continue;
    }
    bool room = true;
    if (text::iequals_ascii(property.name, "URL")) {
      room = links.add(property.value);
    } else if (text::iequals_ascii(property.name, "DESCRIPTION") || text::iequals_ascii(property.name, "LOCATION")) {
      const std::string text = unescape_text(property.value);
      for (const std::string_view url : find_urls(text))
        if (!(room = links.add(url))) break;
    } else if (text::iequals_ascii(property.name, "X-ALT-DESC") && icontains(property.params, "text/html")) {
      if (content.html.size() == MAX_HTML_DOCUMENTS || property.value.size() > MAX_HTML_SIZE)
        room = false;
      else
        content.html.push_back(clean_text(unescape_text(property.value), MAX_HTML_SIZE));
    }
    if (!room) {
      content.state = Content::State::over_limit;
      break;
    }
  }
  if (!opened && content.state == Content::State::read) content.state = Content::State::damaged;
  content.links = links.take();
  return content;
}

}  // namespace quenbase::carried
