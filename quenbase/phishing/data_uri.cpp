// Documents inside an HTML text in data: addresses (RFC 2397): a login page as
// "data:text/html;base64,…", a picture as "data:image/png;base64,…". They carry
// links that no web address in the text shows.
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/text.hpp"

#include <cstdint>

namespace quenbase::phishing {

namespace {

// The media type and its parameters before the comma are short; a longer run is no
// data: address.
constexpr std::size_t MAX_HEADER = 200;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The characters of a media type, its parameters and their values.
bool is_header_char(char c) {
  return is_ascii_alnum(c) || std::string_view("/;=+-._!$&*^`{|}~%").find(c) != std::string_view::npos;
}

// Where the data ends: at the quotation mark, bracket or white space that ends the
// attribute or the CSS url() it stands in.
bool ends_data(char c) {
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Lenient base64, as mail readers decode it: characters outside the alphabet
// (percent-escapes of "+" and "/" aside) are skipped, and a final partial group
// gives what it holds.
std::string base64_decoded(std::string_view s) {
  const std::string text = percent_decoded(s);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    if (c == '=') break;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool iequal(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

}  // namespace

std::vector<DataDocument> _data_documents(std::string_view html, std::size_t limit) {
  std::vector<DataDocument> found;
  constexpr std::string_view scheme = "data";
  // The search goes from colon to colon (a byte search that skips the rest of the
  // text) and looks back for the scheme's name.
  for (std::size_t colon = html.find(':'); colon != std::string_view::npos && found.size() < limit;
       colon = html.find(':', colon + 1)) {
    if (colon < scheme.size() || (html[colon - 1] | 0x20) != 'a' || !iequal(html.substr(colon - scheme.size(), scheme.size()), scheme)) continue;
    const std::size_t i = colon - scheme.size();
    if (i > 0 && is_ascii_alnum(html[i - 1])) continue;  // "metadata:" is no address
    const std::size_t header_begin = colon + 1;
    std::size_t comma = header_begin;
    while (comma < html.size() && comma - header_begin <= MAX_HEADER && is_header_char(html[comma])) ++comma;
    if (comma >= html.size() || html[comma] != ',' || comma - header_begin > MAX_HEADER) continue;
    std::size_t data_end = comma + 1;
    while (data_end < html.size() && !ends_data(html[data_end])) ++data_end;

    const std::string_view header = html.substr(header_begin, comma - header_begin);
    const std::string_view data = html.substr(comma + 1, data_end - comma - 1);
    DataDocument doc;
    const std::size_t semicolon = header.find(';');
    doc.type = text::lower(header.substr(0, semicolon));
    if (doc.type.empty() || doc.type.find('/') == std::string::npos) doc.type = "text/plain";
    bool base64 = false;
    for (std::size_t p = semicolon; p != std::string_view::npos && p < header.size();) {
      const std::size_t next = header.find(';', p + 1);
      base64 = base64 || iequal(header.substr(p + 1, next == std::string_view::npos ? next : next - p - 1), "base64");
      p = next;
    }
    doc.bytes = base64 ? base64_decoded(data) : percent_decoded(data);
    found.push_back(std::move(doc));
    colon = data_end - 1;  // the data is not searched for further addresses
  }
  return found;
}

}  // namespace quenbase::phishing
