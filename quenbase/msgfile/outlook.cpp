// An Outlook .msg file rebuilt as the Internet message it stands for. The analysis
// reads headers, text parts and attachment names, so that is what is rebuilt;
// attachment contents are left out.
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/codepage.hpp"
#include "quenbase/msgfile/mapi.hpp"
#include "quenbase/msgfile/rtf.hpp"
#include "quenbase/text.hpp"

#include <ctime>
#include <vector>

namespace quenbase::msgfile {

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr int ATTACH_EMBEDDED_MESSAGE = 5;
constexpr std::size_t RTF_LIMIT = 64u << 20;

bool is_plain_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

std::string base64(std::string_view in) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += DIGITS[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += DIGITS[(v >> 18) & 63];
    out += DIGITS[(v >> 12) & 63];
    out += i + 1 < in.size() ? DIGITS[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Header text as RFC 2047 encoded words (UTF-8, base64) when it is not plain ASCII
// or could be mistaken for encoded words itself; each word holds whole characters.
std::string encoded_words(std::string_view s) {
  if (is_plain_ascii(s) && s.find("=?") == std::string_view::npos) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = pos;
    while (end < s.size()) {
      std::size_t next = end;
      text::next_code_point(s, next);
      if (next - pos > 45) break;
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(s.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

// A display name as a phrase: as is when it is a run of plain words, quoted when it
// holds special characters, encoded words when it is not plain ASCII.
std::string phrase(std::string_view name) {
  if (!is_plain_ascii(name) || name.find("=?") != std::string_view::npos) return encoded_words(name);
  if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// An address with nothing in it that could end the header or the angle brackets.
std::string clean_address(std::string_view a) {
  std::string out;
  for (const char c : a)
    if (static_cast<unsigned char>(c) > 0x20 && c != '<' && c != '>' && c != 0x7F) out += c;
  return out;
}

// A mailbox of a name and an address. A name without an address (a sender known
// only by an Exchange address) is written as an empty group, "Name:;": a bare name
// would be read by other parsers as an address of that name, and a group is what
// RFC 6854 allows in From for an author with no address to show.
std::string mailbox(const std::optional<std::string>& name, const std::optional<std::string>& address) {
  const std::string addr = address ? clean_address(*address) : std::string();
  const std::string shown = name ? phrase(text::trim(*name)) : std::string();
  if (addr.empty()) return shown.empty() ? shown : shown + ":;";
  if (shown.empty()) return addr;
  return shown + " <" + addr + ">";
}

// 100-nanosecond steps since 1601 as an RFC 5322 date in UTC.
std::optional<std::string> rfc5322_date(std::uint64_t filetime) {
  constexpr std::uint64_t EPOCH_1970 = 11644473600ULL;
  const std::uint64_t seconds = filetime / 10000000ULL;
  if (seconds < EPOCH_1970 || seconds > EPOCH_1970 + 253402300799ULL) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(seconds - EPOCH_1970);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::nullopt;
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", DAYS[tm.tm_wday], tm.tm_mday,
                MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+.^_`|~-").find(c) != std::string_view::npos;
}

// The attachment's MIME type when it is a valid type/subtype.
std::string mime_type(const std::optional<std::string>& tag) {
  if (!tag) return "application/octet-stream";
  const std::string_view t = text::trim(*tag);
  const auto slash = t.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == t.size()) return "application/octet-stream";
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != slash && !is_token_char(t[i])) return "application/octet-stream";
  return std::string(t);
}

// The headers from the transport headers, less the lines that describe the old
// body (the rebuilt body brings its own) and anything before the first header
// line. Every field whose name starts with "Content-" describes the body (RFC 2045
// reserves them for that), as does MIME-Version: a Content-Disposition kept from
// the old body would make the whole rebuilt message an attachment.
std::string transport_headers(std::string_view all) {
  std::string out;
  bool keep = false, seen_header = false;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    end = end == std::string_view::npos ? all.size() : end + 1;
    std::string_view line = all.substr(pos, end - pos);
    pos = end;
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.empty()) {
      if (seen_header) break;  // the end of the header block
      continue;
    }
    if (bare[0] == ' ' || bare[0] == '\t') {
      if (keep) out.append(bare).append(CRLF);
      continue;
    }
    const auto colon = bare.find(':');
    bool is_header = colon != std::string_view::npos && colon > 0;
    for (std::size_t i = 0; is_header && i < colon; ++i)
      is_header = bare[i] > 0x20 && bare[i] < 0x7F;
    if (!is_header) {
      keep = false;
      continue;
    }
    seen_header = true;
    const std::string_view name = bare.substr(0, colon);
    keep = !(name.size() >= 8 && text::iequals_ascii(name.substr(0, 8), "Content-")) &&
           !text::iequals_ascii(name, "MIME-Version");
    if (keep) out.append(bare).append(CRLF);
  }
  return out;
}

// "Date: …" from the message's properties (when it was sent, else delivered), or
// nothing when it holds neither.
std::string date_header(const MapiMessage& m) {
  std::optional<std::uint64_t> when = m.props.time(prop::CLIENT_SUBMIT_TIME);
  if (!when) when = m.props.time(prop::DELIVERY_TIME);
  if (!when) return {};
  const auto date = rfc5322_date(*when);
  return date ? "Date: " + *date + "\r\n" : std::string();
}

// True when the header block `headers` (CRLF lines) has a field named `name`.
bool has_field(std::string_view headers, std::string_view name) {
  for (std::size_t pos = 0; pos < headers.size();) {
    std::size_t end = headers.find('\n', pos);
    end = end == std::string_view::npos ? headers.size() : end + 1;
    const std::string_view line = headers.substr(pos, end - pos);
    if (line.size() > name.size() && line[name.size()] == ':' && text::iequals_ascii(line.substr(0, name.size()), name))
      return true;
    pos = end;
  }
  return false;
}

std::string made_headers(const MapiMessage& m, int cp) {
  const Properties& p = m.props;
  std::string out;
  std::optional<std::string> address = p.text(prop::SENDER_SMTP_ADDRESS, cp);
  if (!address) {
    address = p.text(prop::SENDER_ADDRESS, cp);
    if (address && address->find('@') == std::string::npos) address.reset();  // an Exchange name
  }
  const std::string from = mailbox(p.text(prop::SENDER_NAME, cp), address);
  if (!from.empty()) out += "From: " + from + "\r\n";
  std::string to, cc;
  for (const Properties& r : m.recipients) {
    std::optional<std::string> a = r.text(prop::SMTP_ADDRESS, cp);
    if (!a) a = r.text(prop::EMAIL_ADDRESS, cp);
    if (a && a->find('@') == std::string::npos) a.reset();
    const std::string box = mailbox(r.text(prop::DISPLAY_NAME, cp), a);
    if (box.empty()) continue;
    const int type = r.integer(prop::RECIPIENT_TYPE).value_or(1);
    std::string& list = type == 2 ? cc : to;
    if (type == 3) continue;  // blind copies are not in the message
    list += (list.empty() ? "" : ",\r\n ") + box;
  }
  if (!to.empty()) out += "To: " + to + "\r\n";
  if (!cc.empty()) out += "Cc: " + cc + "\r\n";
  if (const auto subject = p.text(prop::SUBJECT, cp)) out += "Subject: " + encoded_words(*subject) + "\r\n";
  out += date_header(m);
  if (const auto id = p.text(prop::MESSAGE_ID, cp)) {
    const std::string clean = clean_address(*id);
    if (!clean.empty()) out += "Message-ID: " + (clean.front() == '<' ? clean : "<" + clean + ">") + "\r\n";
  }
  return out;
}

// The HTML body: PidTagHtml, else the HTML inside the compressed RTF body.
std::optional<std::string> html_body(const MapiMessage& m) {
  const Properties& p = m.props;
  const int cp = m.codepage();
  if (const auto bytes = p.binary(prop::HTML); bytes && !bytes->empty()) return from_codepage(*bytes, m.html_codepage(*bytes));
  if (auto text = p.text(prop::HTML, cp)) return text;
  const auto rtf = p.binary(prop::RTF_COMPRESSED);
  if (!rtf) return std::nullopt;
  try {
    std::string html = html_from_rtf(decompress_rtf(*rtf, RTF_LIMIT), cp);
    if (html.empty()) return std::nullopt;
    return html;
  } catch (const RtfError& e) {
    throw OpenError(std::string("damaged Outlook message: ") + e.what());
  }
}

// A quoted MIME parameter, or its RFC 2231 form when the value is not plain ASCII.
std::string parameter(std::string_view name, std::string_view value) {
  if (is_plain_ascii(value)) {
    std::string out = std::string(name) + "=\"";
    for (const char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = std::string(name) + "*=UTF-8''";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 && is_token_char(ch) && ch != '%' && ch != '\'' && ch != '*') {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

struct Part {
  std::string headers, body;
};

std::string rebuild(const MapiMessage& m, int depth);

Part attachment_part(const MapiAttachment& a, int cp, int depth) {
  const Properties& p = a.props;
  // The long file name, else the short one, else the display name (all that most
  // attached messages have). Where a file name and a display name differ, the file
  // name is the one kept: a mail program saves the file by it, so it is what a
  // double-click opens and what the attachment checks must judge.
  std::optional<std::string> name;
  for (const std::uint16_t id : {prop::ATTACH_LONG_FILENAME, prop::ATTACH_FILENAME, prop::DISPLAY_NAME}) {
    if (const auto n = p.text(id, cp)) name = std::string(text::trim(*n));
    if (name && !name->empty()) break;
  }
  if (a.message && p.integer(prop::ATTACH_METHOD).value_or(0) == ATTACH_EMBEDDED_MESSAGE) {
    Part part{"Content-Type: message/rfc822\r\nContent-Disposition: attachment", rebuild(*a.message, depth + 1)};
    if (name && !name->empty()) part.headers += "; " + parameter("filename", *name);
    part.headers += "\r\n";
    return part;
  }
  const std::string type = mime_type(p.text(prop::ATTACH_MIME_TAG, cp));
  Part part{"Content-Type: " + type, ""};
  if (name && !name->empty()) {
    part.headers += is_plain_ascii(*name) ? "; " + parameter("name", *name)
                                          : "; name=\"" + encoded_words(*name) + "\"";
    part.headers += "\r\nContent-Disposition: attachment; " + parameter("filename", *name);
  } else {
    part.headers += "\r\nContent-Disposition: attachment";
  }
  part.headers += "\r\nContent-Transfer-Encoding: base64\r\n";
  return part;
}

Part text_part(std::string_view subtype, std::string body) {
  return Part{"Content-Type: text/" + std::string(subtype) +
                  "; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n",
              std::move(body)};
}

// A boundary that occurs in none of the parts: "=_quendry_part_N_" with the least N
// that the parts do not hold. One pass over the parts finds the numbers in use, so
// a message stuffed with would-be boundaries costs no more than its length.
std::string boundary_for(const std::vector<Part>& parts) {
  constexpr std::string_view PREFIX = "=_quendry_part_";
  std::vector<bool> used;
  const auto scan = [&](std::string_view s) {
    for (std::size_t at = s.find(PREFIX); at != std::string_view::npos; at = s.find(PREFIX, at + 1)) {
      std::size_t p = at + PREFIX.size(), n = 0;
      bool digits = false;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9' && n < (std::size_t{1} << 40)) {
        n = n * 10 + static_cast<std::size_t>(s[p++] - '0');
        digits = true;
      }
      if (!digits || p >= s.size() || s[p] != '_' || n > (std::size_t{1} << 24)) continue;
      if (used.size() <= n) used.resize(n + 1);
      used[n] = true;
    }
  };
  for (const Part& p : parts) {
    scan(p.headers);
    scan(p.body);
  }
  std::size_t n = 0;
  while (n < used.size() && used[n]) ++n;
  return std::string(PREFIX) + std::to_string(n) + "_";
}

Part multipart(std::string_view subtype, std::vector<Part>&& parts) {
  const std::string b = boundary_for(parts);
  Part out{"Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" + b + "\"\r\n", ""};
  std::size_t size = 0;
  for (const Part& p : parts) size += p.headers.size() + p.body.size() + 2 * b.size() + 16;
  out.body.reserve(size);
  for (Part& p : parts) {
    out.body.append("--").append(b).append(CRLF).append(p.headers).append(CRLF).append(p.body);
    if (!p.body.empty() && !p.body.ends_with('\n')) out.body += CRLF;
    std::string().swap(p.body);  // large bodies are not held twice
  }
  out.body.append("--").append(b).append("--\r\n");
  return out;
}

std::string rebuild(const MapiMessage& m, int depth) {
  const int cp = m.codepage();
  const auto transport = m.props.text(prop::TRANSPORT_HEADERS, cp);
  std::string headers = transport ? transport_headers(*transport) : std::string();
  if (headers.empty()) headers = made_headers(m, cp);
  else if (!has_field(headers, "Date")) headers += date_header(m);  // kept from the properties

  std::vector<Part> texts;
  if (auto plain = m.props.text(prop::BODY, cp)) texts.push_back(text_part("plain", std::move(*plain)));
  if (auto html = html_body(m)) texts.push_back(text_part("html", std::move(*html)));
  std::vector<Part> parts;
  if (texts.size() == 2) parts.push_back(multipart("alternative", std::move(texts)));
  else if (texts.size() == 1) parts.push_back(std::move(texts[0]));
  for (const MapiAttachment& a : m.attachments) parts.push_back(attachment_part(a, cp, depth));
  // Nothing to put in a multipart (no body, no attachment, as a meeting item may
  // be): one empty text part, since a multipart needs at least one.
  Part body = parts.empty() ? text_part("plain", "") : multipart("mixed", std::move(parts));
  headers.append("MIME-Version: 1.0\r\n").append(body.headers).append(CRLF);
  if (headers.size() > body.body.size()) return headers.append(body.body);
  return body.body.insert(0, headers);
}

}  // namespace

std::string outlook_message(std::string_view bytes) {
  const MapiMessage m = read_mapi(bytes);
  std::string text = rebuild(m, 0);
  // Every piece was made UTF-8 on its way in; this only guards the whole.
  if (!text::is_valid_utf8(text)) text = text::to_valid_utf8(text);
  return text;
}

}  // namespace quenbase::msgfile
