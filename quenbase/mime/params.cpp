#include "params_p.hpp"

#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <algorithm>
#include <map>

namespace quenbase::mime::detail {

namespace {

// RFC 2045 token characters: printable ASCII other than the tspecials.
bool token_char(char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return false;
    default:
      return true;
  }
}

// Reads a quoted string that opens at `pos`; returns its content without the
// escapes and moves `pos` past the closing quote (or to the end when unclosed).
std::string read_quoted(std::string_view s, std::size_t& pos) {
  std::string out;
  ++pos;
  while (pos < s.size() && s[pos] != '"') {
    if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
    out.push_back(s[pos++]);
  }
  if (pos < s.size()) ++pos;
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && text::hex_value(s[i + 1]) >= 0 && text::hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Whether a parameter of this (lower-case) name is one that `only` asks for.
bool wanted(std::string_view name, std::string_view only) {
  return only.empty() || (name.starts_with(only) && (name.size() == only.size() || name[only.size()] == '*'));
}

// Which of the names asked for (none: all) a parameter's name is a form of, or
// npos. No name asked for is a form of another ("name" and "filename" are apart:
// a form begins with its name).
std::size_t wanted_as(std::string_view name, std::span<const std::string_view> only) {
  if (only.empty()) return 0;
  for (std::size_t i = 0; i < only.size(); ++i)
    if (wanted(name, only[i])) return i;
  return std::string_view::npos;
}

// A header holds at most this many parameters that are kept: real ones hold a
// few, split into a few dozen RFC 2231 sections at most. Those past it are read
// over and left out, so that a million sections cost no memory.
constexpr std::size_t MAX_KEPT = 10000;

// One parameter assignment "name=value" starting at `pos`; stops after the ";".
// Kept in `out` when `only` asks for it (see parse_field); `kept` counts what was
// kept of each name asked for (of all, when none was).
void read_param(std::string_view s, std::size_t& pos, std::vector<Param>& out,
                std::span<const std::string_view> only, std::span<std::size_t> kept) {
  const std::size_t name_begin = pos;
  while (pos < s.size() && s[pos] != '=' && s[pos] != ';') ++pos;
  if (pos >= s.size() || s[pos] == ';') {  // no "=": not a parameter
    if (pos < s.size()) ++pos;
    return;
  }
  const std::string name = ascii_lower(text::trim_wsp(s.substr(name_begin, pos - name_begin)));
  ++pos;
  while (pos < s.size() && is_wsp(s[pos])) ++pos;
  const std::size_t as = name.empty() ? std::string_view::npos : wanted_as(name, only);
  const bool keep = as != std::string_view::npos && kept[as] < MAX_KEPT;
  if (keep) ++kept[as];
  std::string value;
  if (pos < s.size() && s[pos] == '"') {
    if (keep) {
      value = read_quoted(s, pos);
    } else {  // passed over as read_quoted reads it, without the copy
      ++pos;
      while (pos < s.size() && s[pos] != '"') pos += s[pos] == '\\' && pos + 1 < s.size() ? 2 : 1;
      if (pos < s.size()) ++pos;
    }
    while (pos < s.size() && s[pos] != ';') ++pos;  // anything after the quotes is noise
  } else {
    // Unquoted values run to the ";": mail programs write file names with
    // spaces in them without quotes, and readers take the whole of them.
    const std::size_t begin = pos;
    while (pos < s.size() && s[pos] != ';') ++pos;
    if (keep) value = std::string(text::trim_wsp(s.substr(begin, pos - begin)));
  }
  if (pos < s.size()) ++pos;
  if (keep) out.push_back({name, std::move(value)});
}

}  // namespace

FieldValue parse_field(std::string_view s, std::string_view only) {
  if (only.empty()) return parse_field(s, std::span<const std::string_view>{});
  return parse_field(s, std::span<const std::string_view>(&only, 1));
}

FieldValue parse_field(std::string_view s, std::span<const std::string_view> only) {
  std::vector<std::size_t> kept(std::max<std::size_t>(only.size(), 1), 0);
  FieldValue f;
  std::size_t pos = 0;
  // The leading value, up to the first ";" outside quotes.
  bool has_equals = false;
  while (pos < s.size() && s[pos] != ';') {
    if (s[pos] == '"') {
      read_quoted(s, pos);
      continue;
    }
    if (s[pos] == '=') has_equals = true;
    ++pos;
  }
  f.main = std::string(text::trim_wsp(s.substr(0, pos)));
  if (has_equals) {
    // "Content-Disposition: filename=x" without a disposition type: the
    // assignment is a parameter all the same.
    std::size_t p = 0;
    read_param(s, p, f.params, only, kept);
  }
  if (pos < s.size()) ++pos;
  while (pos < s.size()) {
    while (pos < s.size() && (is_wsp(s[pos]) || s[pos] == ';')) ++pos;
    if (pos < s.size()) read_param(s, pos, f.params, only, kept);
  }
  return f;
}

std::optional<std::string> media_type(std::string_view main) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < main.size() && is_wsp(main[pos])) ++pos;
  };
  auto token = [&]() -> std::string_view {
    const std::size_t begin = pos;
    while (pos < main.size() && token_char(main[pos])) ++pos;
    return main.substr(begin, pos - begin);
  };
  skip_space();
  const std::string_view type = token();
  skip_space();
  if (type.empty() || pos >= main.size() || main[pos] != '/') return std::nullopt;
  ++pos;
  skip_space();
  const std::string_view subtype = token();
  if (subtype.empty()) return std::nullopt;
  // What follows the pair (white space, a comment) does not make it invalid,
  // but a second "/" does: "a/b/c" names no type.
  skip_space();
  if (pos < main.size() && main[pos] == '/') return std::nullopt;
  return ascii_lower(type) + "/" + ascii_lower(subtype);
}

std::size_t param_bytes(const std::vector<Param>& params, std::string_view name) {
  std::size_t bytes = 0;
  for (const Param& p : params)
    if (wanted(p.name, name)) bytes += p.value.size();
  return bytes;
}

std::optional<std::string> param_value(const std::vector<Param>& params, std::string_view name,
                                       Charsets& charsets) {
  const std::optional<std::string> plain = [&]() -> std::optional<std::string> {
    for (const Param& p : params)
      if (p.name == name) return p.value;
    return std::nullopt;
  }();

  // RFC 2231: name* (one encoded value) or name*0, name*1*, ... (sections).
  struct Section {
    std::string_view value;
    bool encoded;
  };
  std::map<unsigned long, Section> sections;
  std::optional<std::string_view> extended;
  for (const Param& p : params) {
    if (p.name.size() <= name.size() || p.name.compare(0, name.size(), name) != 0 || p.name[name.size()] != '*')
      continue;
    std::string_view rest = std::string_view(p.name).substr(name.size() + 1);
    if (rest.empty()) {
      if (!extended) extended = p.value;
      continue;
    }
    bool encoded = false;
    if (rest.back() == '*') {
      encoded = true;
      rest.remove_suffix(1);
    }
    if (rest.empty() || rest.size() > 6) continue;
    unsigned long index = 0;
    bool digits = true;
    for (char c : rest) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      index = index * 10 + static_cast<unsigned long>(c - '0');
    }
    if (digits) sections.emplace(index, Section{p.value, encoded});
  }
  if (extended) sections = {{0, Section{*extended, true}}};
  if (sections.empty()) return plain;

  // The charset and language stand before the first encoded section's value.
  UConverter* cnv = nullptr;
  std::string out;
  std::string bytes;
  auto flush = [&] {
    if (bytes.empty()) return;
    out += cnv ? decode_bytes(cnv, bytes) : text::to_valid_utf8(bytes);
    bytes.clear();
  };
  bool first = true;
  for (const auto& [index, section] : sections) {
    std::string_view value = section.value;
    if (section.encoded) {
      if (first) {
        const std::size_t q1 = value.find('\'');
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) {
          // An unknown or empty charset: the bytes are read as UTF-8, the most
          // likely and a superset of ASCII.
          cnv = charsets.get(value.substr(0, q1));
          value = value.substr(q2 + 1);
        }
      }
      bytes += percent_decode(value);
    } else {
      flush();
      out.append(value);
    }
    first = false;
  }
  flush();
  return out;
}

}  // namespace quenbase::mime::detail
