// An Outlook .msg file rebuilt as the Internet message it stands for: headers, text
// parts and attachments with their contents, attached messages as messages, in a
// form that any mail parser reads as this one does (no line over 998 octets, no
// bare CR or LF in a header).
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/codepage_p.hpp"
#include "quenbase/msgfile/mapi_p.hpp"
#include "quenbase/msgfile/rtf_p.hpp"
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

// Appends `in` as base64 to `out`.
void append_base64(std::string_view in, std::string& out) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    const char group[4] = {DIGITS[(v >> 18) & 63], DIGITS[(v >> 12) & 63], DIGITS[(v >> 6) & 63], DIGITS[v & 63]};
    out.append(group, 4);
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += DIGITS[(v >> 18) & 63];
    out += DIGITS[(v >> 12) & 63];
    out += i + 1 < in.size() ? DIGITS[(v >> 6) & 63] : '=';
    out += '=';
  }
}

std::string base64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  append_base64(in, out);
  return out;
}

// Content as base64 in lines of 76 characters, each ended by CRLF, written straight
// into one string: an attachment makes a line for every 57 of its bytes.
std::string base64_lines(std::string_view in) {
  constexpr std::size_t PER_LINE = 57;  // bytes that make 76 characters
  std::string out;
  out.reserve(in.size() / PER_LINE * 78 + 80);
  for (std::size_t at = 0; at < in.size(); at += PER_LINE) {
    append_base64(in.substr(at, PER_LINE), out);
    out.append(CRLF);
  }
  return out;
}

// True when text cannot go as it stands (8bit): a line longer than the 998 octets
// a message line may hold, or a CR that ends no line.
bool needs_encoding(std::string_view body) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' && (i + 1 == body.size() || body[i + 1] != '\n')) return true;
    if (c == '\n') {
      line = 0;
      continue;
    }
    if (++line > 998) return true;
  }
  return false;
}

// Text as quoted-printable (RFC 2045): CRLF stays the line break; every other CR
// and LF, '=', control bytes, bytes above 0x7E and blank space at a line's end are
// written =XX; lines are cut with soft breaks at 76 characters.
std::string quoted_printable(std::string_view in) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() + in.size() / 8 + 16);
  std::size_t column = 0;
  const auto put = [&](std::string_view piece) {
    if (column + piece.size() > 75) {
      out.append("=\r\n");
      column = 0;
    }
    out.append(piece);
    column += piece.size();
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out.append(CRLF);
      column = 0;
      ++i;
      continue;
    }
    const bool line_end = i + 1 == in.size() || (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n');
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end);
    if (literal) {
      const char one[1] = {static_cast<char>(c)};
      put(std::string_view(one, 1));
    } else {
      const char code[3] = {'=', HEX[c >> 4], HEX[c & 15]};
      put(std::string_view(code, 3));
    }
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

// `lines` (CRLF-separated, without the last CRLF) with each line longer than 998
// octets folded before blank space, as late as the limit allows; a line with no
// blank space to fold at is cut to the limit, which no parser lets through anyway.
std::string fold_long_lines(std::string_view lines) {
  constexpr std::size_t LIMIT = 998;
  std::string out;
  std::size_t pos = 0;
  while (pos <= lines.size()) {
    std::size_t end = lines.find(CRLF, pos);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(pos, end - pos);
    while (line.size() > LIMIT) {
      std::size_t cut = line.find_last_of(" \t", LIMIT);
      if (cut == std::string_view::npos || cut == 0) cut = LIMIT;
      out.append(line.substr(0, cut)).append(CRLF);
      line.remove_prefix(cut);
      if (cut == LIMIT && line.front() != ' ' && line.front() != '\t') out += ' ';
    }
    out.append(line);
    if (end == lines.size()) break;
    out.append(CRLF);
    pos = end + 2;
  }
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

// Appends one line of a stored header block, ended by CRLF. A CR inside it (a
// line break that lost its LF) folds the line when blank space follows it, as a
// header line break must; any other is removed, so that no parser sees the rest
// as a line of its own. A line longer than 998 octets is folded at blank space.
void append_header_line(std::string& out, std::string_view line) {
  std::string clean;
  clean.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\r') {
      clean += line[i];
    } else if (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) {
      clean.append(CRLF);
    }
  }
  out.append(fold_long_lines(clean)).append(CRLF);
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
      if (keep) append_header_line(out, bare);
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
    if (keep) append_header_line(out, bare);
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

// One header field made from the message's properties: its name and its whole
// line(s), CRLF-ended.
struct Field {
  std::string_view name;
  std::string line;
};

// The sender, recipients and subject as the message's properties give them, in
// the order a mail program writes them; fields with nothing to say are left out.
std::vector<Field> property_fields(const MapiMessage& m, int cp) {
  const Properties& p = m.props;
  std::vector<Field> out;
  std::optional<std::string> address = p.text(prop::SENDER_SMTP_ADDRESS, cp);
  if (!address) {
    address = p.text(prop::SENDER_ADDRESS, cp);
    if (address && address->find('@') == std::string::npos) address.reset();  // an Exchange name
  }
  const std::string from = mailbox(p.text(prop::SENDER_NAME, cp), address);
  if (!from.empty()) out.push_back({"From", "From: " + from + "\r\n"});
  std::string to, cc, bcc;
  for (const Properties& r : m.recipients) {
    std::optional<std::string> a = r.text(prop::SMTP_ADDRESS, cp);
    if (!a) a = r.text(prop::EMAIL_ADDRESS, cp);
    if (a && a->find('@') == std::string::npos) a.reset();
    const std::string box = mailbox(r.text(prop::DISPLAY_NAME, cp), a);
    if (box.empty()) continue;
    const int type = r.integer(prop::RECIPIENT_TYPE).value_or(1);
    std::string& list = type == 2 ? cc : type == 3 ? bcc : to;
    list += (list.empty() ? "" : ",\r\n ") + box;
  }
  if (!to.empty()) out.push_back({"To", "To: " + to + "\r\n"});
  if (!cc.empty()) out.push_back({"Cc", "Cc: " + cc + "\r\n"});
  // A saved copy of a sent message keeps its blind copies, as the sender's own
  // mail program shows them.
  if (!bcc.empty()) out.push_back({"Bcc", "Bcc: " + bcc + "\r\n"});
  if (const auto subject = p.text(prop::SUBJECT, cp)) out.push_back({"Subject", "Subject: " + encoded_words(*subject) + "\r\n"});
  return out;
}

std::string made_headers(const MapiMessage& m, int cp) {
  std::string out;
  for (const Field& f : property_fields(m, cp)) out += f.line;
  out += date_header(m);
  if (const auto id = m.props.text(prop::MESSAGE_ID, cp)) {
    const std::string clean = clean_address(*id);
    if (!clean.empty()) out += "Message-ID: " + (clean.front() == '<' ? clean : "<" + clean + ">") + "\r\n";
  }
  return out;
}

// An appointment's place and times as the headers a mail program shows above a
// meeting item, "Where:" and "When:" (its start, a dash, its end, RFC 5322
// dates), for an appointment or a meeting request; nothing for other messages,
// or when the headers have them already.
std::string appointment_headers(const MapiMessage& m, int cp, std::string_view headers) {
  const auto kind = m.props.text(prop::MESSAGE_CLASS, cp);
  if (!kind) return {};
  const auto starts = [&](std::string_view prefix) {
    return kind->size() >= prefix.size() && text::iequals_ascii(std::string_view(*kind).substr(0, prefix.size()), prefix);
  };
  if (!starts("IPM.Appointment") && !starts("IPM.Schedule.Meeting")) return {};
  const AppointmentIds& ids = m.appointment;
  const auto time_of = [&](const std::optional<std::uint16_t>& named, std::uint16_t plain) -> std::optional<std::string> {
    std::optional<std::uint64_t> t = named ? m.props.time(*named) : std::nullopt;
    if (!t) t = m.props.time(plain);
    return t ? rfc5322_date(*t) : std::nullopt;
  };
  std::string out;
  if (ids.location && !has_field(headers, "Where"))
    if (const auto place = m.props.text(*ids.location, cp); place && !text::trim(*place).empty())
      out += "Where: " + encoded_words(text::trim(*place)) + "\r\n";
  const auto start = time_of(ids.start, prop::START_DATE), end = time_of(ids.end, prop::END_DATE);
  if ((start || end) && !has_field(headers, "When"))
    out += "When: " + start.value_or("") + (end ? " - " + *end : std::string()) + "\r\n";
  return out;
}

// Stored headers that lack a field the properties hold (a cut or damaged header
// block) get it from the properties, which are the message's own: the sender, the
// recipients, the subject and the date.
void fill_from_properties(std::string& headers, const MapiMessage& m, int cp) {
  for (const Field& f : property_fields(m, cp))
    if (!has_field(headers, f.name)) headers += f.line;
  if (!has_field(headers, "Date")) headers += date_header(m);
}

// The HTML body: PidTagHtml, else the HTML inside the compressed RTF body. Throws
// RtfError for an RTF body that cannot be decoded.
std::optional<std::string> html_body(const MapiMessage& m) {
  const Properties& p = m.props;
  const int cp = m.codepage();
  if (const auto bytes = p.binary(prop::HTML); bytes && !bytes->empty()) return from_codepage(*bytes, m.html_codepage(*bytes));
  if (auto text = p.text(prop::HTML, cp)) return text;
  const auto rtf = p.binary(prop::RTF_COMPRESSED);
  if (!rtf) return std::nullopt;
  std::string html = html_from_rtf(decompress_rtf(*rtf, RTF_LIMIT), cp);
  if (html.empty()) return std::nullopt;
  return html;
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

std::string rebuild(MapiMessage& m, int depth);

// `html` is the message's HTML body, which may show the attachment inline.
Part attachment_part(MapiAttachment& a, int cp, int depth, std::string_view html) {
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
  std::string content_id;
  if (const auto id = p.text(prop::ATTACH_CONTENT_ID, cp)) content_id = clean_address(*id);
  if (!content_id.empty() && content_id.front() == '<' && content_id.back() == '>') content_id = content_id.substr(1, content_id.size() - 2);
  // A picture that the HTML shows by its Content-ID is part of the body, not an
  // attachment to save.
  const bool inline_part = !content_id.empty() && html.find("cid:" + content_id) != std::string_view::npos;
  const char* disposition = inline_part ? "inline" : "attachment";
  Part part{"Content-Type: " + type, ""};
  if (name && !name->empty()) {
    part.headers += is_plain_ascii(*name) ? "; " + parameter("name", *name)
                                          : "; name=\"" + encoded_words(*name) + "\"";
    part.headers += "\r\nContent-Disposition: " + std::string(disposition) + "; " + parameter("filename", *name);
  } else {
    part.headers += "\r\nContent-Disposition: " + std::string(disposition);
  }
  if (!content_id.empty()) part.headers += "\r\nContent-ID: <" + content_id + ">";
  part.headers += "\r\nContent-Transfer-Encoding: base64\r\n";
  if (const auto data = a.props.values.find(prop::ATTACH_DATA);
      data != a.props.values.end() && data->second.type == ptype::BINARY) {
    part.body = base64_lines(data->second.bytes);
    std::string().swap(data->second.bytes);  // the content is not held twice
  }
  return part;
}

// The size of `body` as quoted-printable, near enough to choose by: each byte
// that is written =XX takes three, and a soft break comes every 75 characters.
std::size_t quoted_printable_size(std::string_view body) {
  std::size_t size = 0;
  for (const char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    size += (c >= 32 && c <= 126 && c != '=') || c == '\t' || c == '\r' || c == '\n' ? 1 : 3;
  }
  return size + size / 75 * 3;
}

// A text part: 8bit when its lines may go as they are, else quoted-printable,
// or base64 where that is shorter (text mostly beyond ASCII), so that a
// rebuilt message stays within about 1.4 times its text.
Part text_part(std::string_view subtype, std::string body) {
  const std::string head = "Content-Type: text/" + std::string(subtype) + "; charset=utf-8\r\nContent-Transfer-Encoding: ";
  if (!needs_encoding(body)) return Part{head + "8bit\r\n", std::move(body)};
  if (quoted_printable_size(body) <= body.size() / 57 * 78 + 78) return Part{head + "quoted-printable\r\n", quoted_printable(body)};
  return Part{head + "base64\r\n", base64_lines(body)};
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

// `room_before`: bytes to keep free at the front of the body, for headers that
// go there without moving it.
Part multipart(std::string_view subtype, std::vector<Part>&& parts, std::size_t room_before = 0) {
  const std::string b = boundary_for(parts);
  Part out{"Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" + b + "\"\r\n", ""};
  std::size_t size = 0;
  for (const Part& p : parts) size += p.headers.size() + p.body.size() + 2 * b.size() + 16;
  out.body.reserve(size + room_before);
  for (Part& p : parts) {
    out.body.append("--").append(b).append(CRLF).append(p.headers).append(CRLF).append(p.body);
    if (!p.body.empty() && !p.body.ends_with('\n')) out.body += CRLF;
    std::string().swap(p.body);  // large bodies are not held twice
  }
  out.body.append("--").append(b).append("--\r\n");
  return out;
}

std::string rebuild(MapiMessage& m, int depth) {
  const int cp = m.codepage();
  const auto transport = m.props.text(prop::TRANSPORT_HEADERS, cp);
  std::string headers = transport ? transport_headers(*transport) : std::string();
  if (headers.empty()) headers = made_headers(m, cp);
  else fill_from_properties(headers, m, cp);
  headers += appointment_headers(m, cp, headers);

  auto plain = m.props.text(prop::BODY, cp);
  std::optional<std::string> html;
  try {
    html = html_body(m);
  } catch (const RtfError& e) {
    // The plain body, when there is one, carries the message: the RTF body was
    // made from it or alongside it. Without one, the message has no body to read.
    if (!plain) throw OpenError(std::string("damaged Outlook message: ") + e.what());
  }
  // The attachments first, while the HTML that may show them is at hand.
  std::vector<Part> attached;
  attached.reserve(m.attachments.size());
  for (MapiAttachment& a : m.attachments)
    attached.push_back(attachment_part(a, cp, depth, html ? std::string_view(*html) : std::string_view()));
  std::vector<Part> texts;
  if (plain) texts.push_back(text_part("plain", std::move(*plain)));
  if (html) texts.push_back(text_part("html", std::move(*html)));
  std::vector<Part> parts;
  parts.reserve(attached.size() + 1);
  if (texts.size() == 2) parts.push_back(multipart("alternative", std::move(texts)));
  else if (texts.size() == 1) parts.push_back(std::move(texts[0]));
  for (Part& a : attached) parts.push_back(std::move(a));
  // Nothing to put in a multipart (no body, no attachment, as a meeting item may
  // be): one empty text part, since a multipart needs at least one.
  constexpr std::size_t MIME_HEADERS = 256;  // MIME-Version and the Content-Type, at most
  Part body = parts.empty() ? text_part("plain", "") : multipart("mixed", std::move(parts), headers.size() + MIME_HEADERS);
  headers.append("MIME-Version: 1.0\r\n").append(body.headers).append(CRLF);
  if (headers.size() > body.body.size()) return headers.append(body.body);
  return body.body.insert(0, headers);
}

}  // namespace

std::string outlook_message(std::string_view bytes) {
  MapiMessage m = read_mapi(bytes);
  std::string text = rebuild(m, 0);
  // Every piece was made UTF-8 on its way in; this only guards the whole.
  if (!text::is_valid_utf8(text)) text = text::to_valid_utf8(text);
  return text;
}

}  // namespace quenbase::msgfile
