#include "quenbase/mime.hpp"

#include "address_p.hpp"
#include "codec_p.hpp"
#include "quenbase/mime/index_p.hpp"
#include "params_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quenbase::mime {

using namespace detail;

namespace {

// Parts nest at most this deep (the message itself is depth 0). A multipart or
// attached message at this depth is not opened: its body stays one text part.
// Real mail nests a dozen levels at most; the bound keeps the recursion of the
// parser, of all_parts() and of the destructors within a small stack, whatever
// the input. Splitting costs no extra pass per level (see DelimiterIndex), so
// the bound is about stack depth, not time.
constexpr int MAX_DEPTH = 100;

// A message holds at most this many parts, at all depths together. Real mail
// holds a few dozen; each part costs its bookkeeping (about 150 bytes) however
// few bytes it has, so without a bound a body of empty parts would cost some
// twenty times its size. The multipart that reaches the bound ends in a last part
// that holds the rest of its body as text, which the checks still read.
constexpr std::size_t MAX_PARTS = 10000;

// The first token of a Content-Transfer-Encoding value, lower-cased.
std::string transfer_encoding(std::string_view unfolded) {
  std::string_view v = text::trim_wsp(unfolded);
  std::size_t end = 0;
  while (end < v.size() && !is_wsp(v[end]) && v[end] != ';' && v[end] != '(') ++end;
  return ascii_lower(v.substr(0, end));
}

// A charset parameter as a converter name: "utf-8 (comment)" names utf-8.
std::string charset_name(std::string_view value) {
  std::string_view v = text::trim_wsp(value);
  std::size_t end = 0;
  while (end < v.size() && !is_wsp(v[end]) && v[end] != '(') ++end;
  return std::string(v.substr(0, end));
}

// The types whose body is a whole message of its own: message/global is the
// form with UTF-8 headers (RFC 6532), message/news the obsolete name of an
// attached article.
bool is_attached_message(std::string_view type) {
  return type == "message/rfc822" || type == "message/global" || type == "message/news";
}

// Names of character sets that every converter library knows and that carry
// ASCII as ASCII.
bool is_common_plain_charset(std::string_view name) {
  return text::iequals_ascii(name, "utf-8") || text::iequals_ascii(name, "us-ascii") ||
         text::iequals_ascii(name, "iso-8859-1");
}

bool is_address_header(std::string_view name) {
  return text::iequals_ascii(name, "from") || text::iequals_ascii(name, "reply-to");
}

// The value of `h` without its line breaks. A value on one line, as nearly all
// are, is read where it stands; a folded one is copied into `storage`.
std::string_view unfolded(const ParsedMessage::RawHeader& h, std::string& storage) {
  if (!h.folded) return h.raw_value;
  storage = unfold(h.raw_value);
  return storage;
}

std::string render(const ParsedMessage::RawHeader& h, Charsets& charsets) {
  std::string storage;
  const std::string_view value = unfolded(h, storage);
  return is_address_header(h.name) ? render_address_list(value, charsets) : decode_words(value, charsets);
}

// The header's value with the parameter `only` (see parse_field).
FieldValue parse_header_field(const ParsedMessage::RawHeader& h, std::string_view only) {
  std::string storage;
  return parse_field(unfolded(h, storage), only);
}

// The Content-Type parameters that the part's accessors read, kept in one pass.
constexpr std::string_view CONTENT_TYPE_PARAMS[] = {"boundary", "charset", "name"};
// A part keeps a Content-Type parameter's value up to this size. Real charsets and
// file names are far shorter; with parts at most MAX_PARTS, what they keep stays
// small even where every header is long.
constexpr std::size_t KEPT_PARAM_BYTES = 256;

}  // namespace

struct Parser {
  std::shared_ptr<const std::string> source;
  std::string_view s;
  std::optional<DelimiterIndex> index;  // built on the first multipart body
  std::size_t parts_left = MAX_PARTS;

  explicit Parser(std::shared_ptr<const std::string> src) : source(std::move(src)), s(*source) {}
  // Reads `text` in place: its owner keeps it alive.
  explicit Parser(std::string_view text) : s(text) {}

  Line line_at(std::size_t pos, std::size_t end) const { return detail::line_at(s, pos, end); }

  // Where the field name of a header line ends (at its colon), or npos when
  // the line is no header line.
  std::size_t header_name_end(const Line& l) const {
    std::size_t i = l.begin;
    while (i < l.end && s[i] > 0x20 && s[i] < 0x7F && s[i] != ':') ++i;
    return i > l.begin && i < l.end && s[i] == ':' ? i : std::string_view::npos;
  }

  ParsedMessage parse(std::size_t begin, std::size_t end, int depth, bool is_message, bool in_digest) {
    ParsedMessage m;
    m.source_ = source;
    m.in_digest_ = in_digest;
    const std::size_t body_begin = read_headers(m, begin, end, is_message);
    m.body_ = s.substr(body_begin, end - body_begin);

    const ParsedMessage::RawHeader* ct = m.find_header("content-type");
    FieldValue field;
    Charsets charsets;
    if (ct != nullptr) {
      std::string storage;
      field = parse_field(unfolded(*ct, storage), CONTENT_TYPE_PARAMS);
      m.type_ = media_type(field.main).value_or("text/plain");
      // A long value is not decoded here: it is read again if it is asked for.
      for (auto [kept, name] : {std::pair{&m.declared_charset_, "charset"}, std::pair{&m.type_file_name_, "name"}}) {
        kept->kept = param_bytes(field.params, name) <= KEPT_PARAM_BYTES;
        if (kept->kept) kept->value = param_value(field.params, name, charsets);
        if (kept->value && kept->value->size() > KEPT_PARAM_BYTES) *kept = {.kept = false, .value = std::nullopt};
      }
    } else {
      m.type_ = in_digest ? "message/rfc822" : "text/plain";
    }
    if (depth >= MAX_DEPTH) return m;

    if (m.type_.compare(0, 10, "multipart/") == 0) {
      const std::optional<std::string> boundary = param_value(field.params, "boundary", charsets);
      if (boundary) {
        const std::string_view b = text::trim_wsp(*boundary);
        if (!b.empty()) split(m, body_begin, end, b, depth, m.type_ == "multipart/digest");
      }
    } else if (is_attached_message(m.type_)) {
      m.parts_.push_back(parse(body_begin, end, depth + 1, true, false));
      m.split_ = true;
    }
    return m;
  }

  // How many header lines the header block that starts at `pos` holds, read as
  // read_headers reads it, counting no further than `cap`; `pos` is left where the
  // count stopped, so that a further count can go on from there.
  std::size_t count_header_lines(std::size_t& pos, std::size_t end, std::size_t cap) const {
    std::size_t n = 0;
    while (pos < end && n < cap) {
      const Line l = line_at(pos, end);
      if (l.begin == l.end) break;
      const char c = s[l.begin];
      const std::size_t colon = header_name_end(l);
      if (c != ' ' && c != '\t' && c != ':') {
        if (colon == std::string_view::npos) break;  // the body (or, first, no headers at all)
        ++n;
      }
      pos = l.next;
    }
    return n;
  }

  // Reads the header block of [begin, end) into `m`; returns where the body begins.
  std::size_t read_headers(ParsedMessage& m, std::size_t begin, std::size_t end, bool is_message) {
    std::size_t pos = begin;
    // A mailbox separator line "From ..." before a message's headers is no header.
    if (is_message && s.substr(pos, std::min<std::size_t>(5, end - pos)) == "From ") pos = line_at(pos, end).next;
    // A message has a few dozen headers; a part has few, and there can be many
    // parts. When the list is full, the header lines still to come are counted,
    // so that it takes the room the block needs and no more (a list that grows by
    // doubling would hold up to three times that while it moves), and a block
    // that fits is read once.
    constexpr std::size_t FEW = 32;
    if (is_message) m.headers_.reserve(FEW);

    struct Open {
      std::size_t name_begin, name_end, value_begin, value_end;
      bool folded = false;
    };
    std::optional<Open> open;
    // Adds the open header; `rest` is where the lines after it begin.
    auto commit = [&](std::size_t rest) {
      if (!open) return;
      if (m.headers_.size() == m.headers_.capacity())
        m.headers_.reserve(m.headers_.size() + 1 + count_header_lines(rest, end, SIZE_MAX));
      m.headers_.push_back({s.substr(open->name_begin, open->name_end - open->name_begin),
                            s.substr(open->value_begin, open->value_end - open->value_begin), open->folded});
      open.reset();
    };

    bool first = true;
    while (pos < end) {
      const Line l = line_at(pos, end);
      if (l.begin == l.end) {  // the empty line between headers and body
        commit(l.begin);
        return l.next;
      }
      const char c = s[l.begin];
      const std::size_t colon = header_name_end(l);
      // A first line that is neither a header line, nor a continuation or colon line
      // (both dropped), means there are no headers at all.
      if (first && colon == std::string_view::npos && c != ' ' && c != '\t' && c != ':')
        return l.begin;
      first = false;
      if (c == ' ' || c == '\t') {
        // A continuation line; one that follows a dropped line goes with it.
        if (open) {
          open->value_end = l.end;
          open->folded = true;
        }
      } else if (c == ':') {
        commit(l.begin);  // a line that begins with a colon is dropped
      } else if (colon != std::string_view::npos) {
        commit(l.begin);
        std::size_t v = colon + 1;
        while (v < l.end && is_wsp(s[v])) ++v;
        open = Open{l.begin, colon, v, l.end};
      } else {
        commit(l.begin);
        return l.begin;  // the first line of the body
      }
      pos = l.next;
    }
    commit(end);
    return end;
  }

  // Splits the body [begin, end) of a multipart at the delimiter lines of
  // `boundary`. Nothing happens when no opening delimiter comes before any
  // closing one; a missing closing delimiter ends the last part at `end`.
  void split(ParsedMessage& m, std::size_t begin, std::size_t end, std::string_view boundary, int depth,
             bool digest) {
    if (!index) index.emplace(s);
    const std::span<const std::size_t> opens = index->lines_of(boundary);
    auto from = [begin](std::span<const std::size_t> v) { return std::lower_bound(v.begin(), v.end(), begin); };
    const auto first_open = from(opens);
    if (first_open == opens.end() || *first_open >= end) return;

    std::size_t limit = end;  // where the closing delimiter stands, else the end
    const std::span<const std::size_t> closes = index->lines_of(std::string(boundary) + "--");
    if (const auto close = from(closes); close != closes.end() && *close < end) {
      if (*close < *first_open) return;
      limit = *close;
    }

    if (parts_left == 0) return;
    const auto past_last = std::lower_bound(first_open, opens.end(), limit);
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(past_last - first_open), parts_left);
    parts_left -= count;
    m.parts_.reserve(count);
    for (auto it = first_open; it != past_last; ++it) {
      const std::size_t part_begin = std::min(line_at(*it, s.size()).next, limit);
      const auto following = it + 1;
      const bool last = m.parts_.size() + 1 == count;
      std::size_t part_end = (!last && following != past_last) ? *following : limit;
      if (part_end < end) {
        // The line break before a delimiter line belongs to the delimiter.
        if (part_end > part_begin && s[part_end - 1] == '\n') --part_end;
        if (part_end > part_begin && s[part_end - 1] == '\r') --part_end;
      }
      m.parts_.push_back(parse(part_begin, std::max(part_begin, part_end), depth + 1, false, digest));
      if (last) break;
    }
    m.split_ = true;
  }
};

const ParsedMessage::RawHeader* ParsedMessage::find_header(std::string_view name) const {
  for (const RawHeader& h : headers_)
    if (text::iequals_ascii(h.name, name)) return &h;
  return nullptr;
}

std::optional<std::string> ParsedMessage::header_value(std::string_view name) const {
  const RawHeader* h = find_header(name);
  if (h == nullptr) return std::nullopt;
  Charsets charsets;
  return render(*h, charsets);
}

std::optional<std::string_view> ParsedMessage::header_value(std::string_view name, std::string& storage) const {
  const RawHeader* h = find_header(name);
  if (h == nullptr) return std::nullopt;
  // Unstructured text renders as itself when there is no encoded word to decode.
  if (!h->folded && !is_address_header(h->name) && h->raw_value.find("=?") == std::string_view::npos)
    return h->raw_value;
  Charsets charsets;
  storage = render(*h, charsets);
  return std::string_view(storage);
}

std::vector<std::string> ParsedMessage::header_values(std::string_view name) const {
  std::vector<std::string> out;
  Charsets charsets;
  for (const RawHeader& h : headers_)
    if (text::iequals_ascii(h.name, name)) out.push_back(render(h, charsets));
  return out;
}

std::vector<std::pair<std::string, std::string>> ParsedMessage::headers() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(headers_.size());
  Charsets charsets;
  for (const RawHeader& h : headers_) out.emplace_back(std::string(h.name), render(h, charsets));
  return out;
}

void ParsedMessage::collect_parts(std::vector<const ParsedMessage*>& out) const {
  out.push_back(this);
  for (const ParsedMessage& p : parts_) p.collect_parts(out);
}

std::vector<const ParsedMessage*> ParsedMessage::all_parts() const {
  std::vector<const ParsedMessage*> out;
  collect_parts(out);
  return out;
}

bool ParsedMessage::has_subparts() const { return split_; }

std::string ParsedMessage::content_type() const { return type_; }

std::pair<std::string, std::string> ParsedMessage::text_coding() const {
  const std::optional<std::string> declared = type_param(declared_charset_, "charset");
  const std::string charset = declared ? charset_name(*declared) : "us-ascii";
  std::string encoding;
  if (const RawHeader* cte = find_header("content-transfer-encoding")) {
    std::string storage;
    encoding = transfer_encoding(unfolded(*cte, storage));
  }
  return {std::move(charset), std::move(encoding)};
}

namespace {

// A body sent as it stands in one of the common sets that neither shift nor are
// unknown is the pasted text itself; opening a converter to learn that would cost
// more than the copy.
bool is_text_as_it_stands(std::string_view charset, std::string_view encoding) {
  return encoding != "base64" && encoding != "quoted-printable" && is_common_plain_charset(charset);
}

}  // namespace

std::string_view ParsedMessage::text_content(std::string& storage) const {
  const auto [charset, encoding] = text_coding();
  if (is_text_as_it_stands(charset, encoding)) return body_;
  Charsets charsets;
  UConverter* cnv = charsets.get(charset);
  if (cnv == nullptr) throw UnknownCharset("unknown character set: " + charset);
  storage = decode_body(body_, encoding, cnv);
  return storage;
}

std::string ParsedMessage::text_content() const {
  std::string storage;
  const std::string_view text = text_content(storage);
  if (text.data() == storage.data()) return storage;
  return std::string(text);
}

std::string ParsedMessage::body_bytes(std::size_t limit) const {
  std::string encoding;
  if (const RawHeader* cte = find_header("content-transfer-encoding")) {
    std::string storage;
    encoding = transfer_encoding(unfolded(*cte, storage));
  }
  // The head of the body that holds `limit` decoded bytes when the body is as it
  // usually is: base64 spends four characters on three bytes and a line break on
  // every 57; quoted-printable at most three characters on one. A head that holds
  // fewer (junk between the base64 characters, say) is doubled until it holds
  // enough or is the whole body, so the cost stays linear in what is decoded.
  auto decode = [&encoding](std::string_view text) {
    if (encoding == "base64") return decode_base64(text);
    if (encoding == "quoted-printable") return quoted_printable_bytes(text);
    return std::string(text);
  };
  const std::size_t chars_per_two_bytes = encoding == "base64" ? 3 : encoding == "quoted-printable" ? 6 : 2;
  if (limit == std::string::npos) return decode(body_);
  std::size_t head = std::max<std::size_t>(limit / 2 * chars_per_two_bytes, 4);
  std::string bytes = decode(body_.substr(0, head));
  while (bytes.size() < limit && head < body_.size()) {
    head *= 2;
    bytes = decode(body_.substr(0, head));
  }
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

std::optional<std::string> ParsedMessage::file_name() const {
  Charsets charsets;
  auto decoded = [&](const std::string& value) { return std::string(text::trim(decode_words(value, charsets))); };
  if (const RawHeader* h = find_header("content-disposition"))
    if (const auto value = param_value(parse_header_field(*h, "filename").params, "filename", charsets))
      return decoded(*value);
  if (const auto value = type_param(type_file_name_, "name")) return decoded(*value);
  return std::nullopt;
}

std::optional<std::string> ParsedMessage::type_param(const TypeParam& kept, std::string_view name) const {
  if (kept.kept) return kept.value;
  const RawHeader* ct = find_header("content-type");
  if (ct == nullptr) return std::nullopt;
  Charsets charsets;
  return param_value(parse_header_field(*ct, name).params, name, charsets);
}

ParsedMessage parse_message(std::string_view text) {
  Parser parser(std::make_shared<const std::string>(text::to_valid_utf8(text)));
  return parser.parse(0, parser.s.size(), 0, true, false);
}

ParsedMessage parse_message_in_place(std::string_view text) {
  if (const auto valid = text::Utf8View::checked(text)) return parse_message_in_place(*valid);
  return parse_message(text);
}

ParsedMessage parse_message_in_place(text::Utf8View text) {
  Parser parser(text.view());
  return parser.parse(0, parser.s.size(), 0, true, false);
}

}  // namespace quenbase::mime
