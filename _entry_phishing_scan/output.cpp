#include "_entry_phishing_scan/output.hpp"

#include "quenbase/text.hpp"
#include "quenbase/text/scan.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace ph = quenbase::phishing;

namespace phishing_scan {

namespace {

// A JSON string as nlohmann::json writes it (no escapes beyond the required ones,
// lower-case \u00xx for other control characters, text outside ASCII as is), written
// straight into `out`. Text that is not UTF-8 takes the library's own path, which
// replaces what does not decode.
void append_string(std::string& out, std::string_view s) {
  if (!quenbase::text::is_valid_utf8(s)) {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  // `plain` is where the text not yet written starts. For a"b the search stops at 1, so a and the
  // escaped quote go out and `plain` becomes 2; the next search finds nothing, returns the size,
  // and b goes out after the loop.
  std::size_t plain = 0;
  // What JSON must escape: control characters, '"' and '\\'. Most text has none for
  // long stretches, which go out whole.
  for (std::size_t i; (i = quenbase::text::scan::find_control_or(s, plain, '"', '\\')) < s.size(); plain = i + 1) {
    out.append(s.data() + plain, i - plain);
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) append_string(out, *s);
  else out += "null";
}

void append_number(std::string& out, long long n) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room. It writes no terminating null, hence the append by range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

void append_json(std::string& out, const ph::AnalysisResult& r, const std::string* file,
                 std::size_t message) {
  out += '{';
  if (file) {
    out += "\"file\":";
    append_string(out, *file);
    out += ',';
    if (message > 0) {
      out += "\"message\":";
      append_number(out, static_cast<long long>(message));
      out += ',';
    }
  }
  out += "\"verdict\":";
  append_string(out, r.verdict);
  out += ",\"advice\":";
  append_string(out, r.advice);
  out += ",\"from\":";
  append_string(out, r.from);
  out += ",\"subject\":";
  append_string(out, r.subject);
  out += ",\"from_domain\":";
  append_optional(out, r.from_domain);
  out += ",\"headers_present\":";
  out += r.headers_present ? "true" : "false";
  out += ",\"findings\":[";
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const ph::Finding& f = r.findings[i];
    out += i ? ",{\"sev\":" : "{\"sev\":";
    append_string(out, f.sev);
    out += ",\"title\":";
    append_string(out, f.title);
    out += ",\"detail\":";
    append_string(out, f.detail);
    out += ",\"evidence\":";
    append_optional(out, f.evidence);
    // Only findings about carried content name where they were found, so that the
    // findings of the message itself read exactly as they always have.
    if (f.where) {
      out += ",\"where\":";
      append_string(out, *f.where);
    }
    out += '}';
  }
  out += "],\"counts\":{";
  for (std::size_t i = 0; i < r.counts.size(); ++i) {
    if (i) out += ',';
    append_string(out, r.counts[i].first);
    out += ':';
    append_number(out, r.counts[i].second);
  }
  out += "}}\n";
}

std::string printable(std::string_view s) {
  std::string out(s);
  // The cast matters where char is signed: bytes of UTF-8 text outside ASCII would be negative,
  // count as below 0x20 and turn into spaces.
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = ' ';
  return out;
}

void append_summary(std::string& out, const ph::AnalysisResult& r) {
  out += r.verdict;
  out += '\n';
  out += r.advice;
  out += '\n';
  for (const ph::Finding& f : r.findings) {
    std::string sev = upper_ascii(f.sev);
    // Pads to eight columns so that titles line up, "HIGH" getting four spaces; the max keeps
    // resize from cutting a longer name.
    sev.resize(std::max<std::size_t>(sev.size(), 8), ' ');
    out += "  " + sev + "  " + printable(f.title);
    if (f.evidence) out += "  [" + printable(*f.evidence) + "]";
    out += '\n';
  }
}

}  // namespace phishing_scan
