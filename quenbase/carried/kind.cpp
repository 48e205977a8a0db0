// What an attachment is: its first bytes say it for most kinds; its file name and
// declared type only where they cannot (a text that names no kind of its own).
#include "quenbase/carried.hpp"
#include "quenbase/text/ascii.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace quenbase::carried {

namespace {

// How far into the bytes the markers of a kind are looked for.
constexpr std::size_t SNIFF_WINDOW = 1024;
constexpr std::size_t HEADER_WINDOW = 64 * 1024;

using text::lower_ascii;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (lower_ascii(s[i]) != lower_prefix[i]) return false;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The text after a byte order mark and white space.
std::string_view text_start(std::string_view bytes) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::size_t at = 0;
  while (at < bytes.size() && is_blank(bytes[at])) ++at;
  return bytes.substr(at);
}

// A ZIP whose parts name the package's content types: an Office Open XML file.
bool is_office_package(std::string_view bytes) {
  return starts_with(bytes, "PK\x03\x04") && bytes.find("[Content_Types].xml") != std::string_view::npos;
}

// A Compound File that holds the property streams of an Outlook message (whose
// directory names, in UTF-16, start "__substg1.0_").
bool is_outlook_message(std::string_view bytes) {
  if (!starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return false;
  constexpr std::string_view NAME{"_\0_\0s\0u\0b\0s\0t\0g\0" "1\0.\0" "0\0_\0", 24};
  return bytes.find(NAME) != std::string_view::npos;
}

// The tags that open an HTML document (those a browser sniffs for), each followed
// by white space or the tag's end.
bool opens_like_html(std::string_view text) {
  static constexpr std::array TAGS = {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe",
                                      "<h1",            "<div",  "<font", "<table", "<a",      "<style",
                                      "<title",         "<b",    "<br",   "<p",     "<form",   "<meta",
                                      "<!--"};
  for (const std::string_view tag : TAGS) {
    if (!starts_with_nocase(text, tag)) continue;
    if (tag == "<!--") return true;
    if (text.size() == tag.size()) return true;
    const char next = text[tag.size()];
    if (is_blank(next) || next == '>' || next == '/') return true;
  }
  return false;
}

// Where the first marker of an HTML page stands in `low` (a lower-cased window),
// behind a comment or an XML declaration, say; npos when none does.
std::size_t first_html_marker(const std::string& low) {
  std::size_t first = std::string::npos;
  for (const char* marker : {"<html", "<!doctype html", "<body", "<form", "<script"})
    first = std::min(first, low.find(marker));
  return first;
}

// Where an <svg> root element starts in `low`; npos when none does.
std::size_t first_svg_root(const std::string& low) {
  for (std::size_t at = low.find("<svg"); at != std::string::npos; at = low.find("<svg", at + 1)) {
    if (at + 4 == low.size()) return at;
    const char next = low[at + 4];
    if (is_blank(next) || next == '>' || next == ':') return at;
  }
  return std::string::npos;
}

// A header block of an Internet message: from the first line, header fields (a
// name of printable characters, a colon) and their folded continuations up to
// the blank line or the end, with at least two of the fields a message has.
bool is_internet_message(std::string_view bytes) {
  static constexpr std::array FIELDS = {"from",       "to",           "subject",   "date",        "received",
                                        "message-id", "mime-version", "return-path", "delivered-to", "reply-to",
                                        "cc",         "content-type"};
  std::string_view rest = bytes.substr(0, HEADER_WINDOW);
  std::size_t known = 0;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (first) return false;
      continue;
    }
    first = false;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c <= 0x20 || c >= 0x7F) return false;
    }
    const std::string name = lower(line.substr(0, colon));
    for (const std::string_view field : FIELDS)
      if (name == field) ++known;
  }
  return known >= 2;
}

std::optional<Kind> kind_of_bytes(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n") || starts_with(bytes, "\xFF\xD8\xFF") ||
      starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
    return Kind::image;
  if (bytes.substr(0, SNIFF_WINDOW).find("%PDF-") != std::string_view::npos) return Kind::pdf;
  if (is_office_package(bytes)) return Kind::office;
  if (is_outlook_message(bytes)) return Kind::outlook;
  const std::string_view text = text_start(bytes);
  if (starts_with_nocase(text, "begin:vcalendar")) return Kind::calendar;
  if (opens_like_html(text)) return Kind::html;
  // A drawing may hold scripts and a page may hold drawings: whichever comes first says it.
  const std::string window = lower(text.substr(0, SNIFF_WINDOW));
  const std::size_t svg = first_svg_root(window), html = first_html_marker(window);
  if (svg != std::string::npos && svg < html) return Kind::svg;
  if (html != std::string::npos) return Kind::html;
  if (is_internet_message(text)) return Kind::message;
  return std::nullopt;
}

std::string extension_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || file_name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return lower(file_name.substr(dot + 1));
}

std::optional<Kind> kind_of_name(std::string_view file_name) {
  const std::string ext = extension_of(text_start(file_name));
  if (ext.empty()) return std::nullopt;
  if (ext == "pdf") return Kind::pdf;
  for (const char* office : {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx", "pptm",
                             "potx", "potm", "ppsx", "ppsm"})
    if (ext == office) return Kind::office;
  if (ext == "ics" || ext == "ical" || ext == "icalendar" || ext == "ifb") return Kind::calendar;
  if (ext == "htm" || ext == "html" || ext == "xhtml" || ext == "shtml" || ext == "xht") return Kind::html;
  if (ext == "svg") return Kind::svg;
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "gif") return Kind::image;
  if (ext == "eml") return Kind::message;
  if (ext == "msg") return Kind::outlook;
  return std::nullopt;
}

std::optional<Kind> kind_of_type(std::string_view declared_type) {
  std::string type = lower(declared_type.substr(0, declared_type.find(';')));
  while (!type.empty() && is_blank(type.back())) type.pop_back();
  const std::string_view t = text_start(type);
  if (t == "application/pdf" || t == "application/x-pdf") return Kind::pdf;
  if (starts_with(t, "application/vnd.openxmlformats-officedocument.") ||
      starts_with(t, "application/vnd.ms-word.document.macroenabled") ||
      starts_with(t, "application/vnd.ms-excel.sheet.macroenabled") ||
      starts_with(t, "application/vnd.ms-powerpoint.presentation.macroenabled"))
    return Kind::office;
  if (t == "text/calendar" || t == "application/ics") return Kind::calendar;
  if (t == "text/html" || t == "application/xhtml+xml") return Kind::html;
  if (t == "image/svg+xml") return Kind::svg;
  if (t == "image/png" || t == "image/jpeg" || t == "image/jpg" || t == "image/pjpeg" || t == "image/gif")
    return Kind::image;
  if (t == "message/rfc822" || t == "message/global") return Kind::message;
  if (t == "application/vnd.ms-outlook") return Kind::outlook;
  return std::nullopt;
}

}  // namespace

Kind kind_of(std::string_view bytes, std::string_view file_name, std::string_view declared_type) {
  if (const auto by_bytes = kind_of_bytes(bytes)) return *by_bytes;
  if (const auto by_name = kind_of_name(file_name)) return *by_name;
  if (const auto by_type = kind_of_type(declared_type)) return *by_type;
  return Kind::other;
}

}  // namespace quenbase::carried
