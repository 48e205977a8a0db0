// The Internet message parser that the analysis reads: RFC 5322 headers, MIME
// bodies, RFC 2047 encoded words and RFC 2231 parameters.
//
// parse_message never fails. Decoding work (header rendering, transfer encodings,
// charsets) happens on demand in the accessors, so parsing stays one linear pass.
#pragma once

#include "quenbase/text.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::mime {

// text_content() of a part whose declared character set is unknown.
struct UnknownCharset : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parsed message or one of its parts; a part offers the same operations.
class ParsedMessage {
 public:
  // Rendered value of the first header whose name equals `name` ignoring case;
  // nullopt when there is none, empty text when the header's value is empty.
  std::optional<std::string> header_value(std::string_view name) const;

  // The same value without a copy where rendering changes nothing (a value on
  // one line without encoded words, in a header other than From or Reply-To):
  // then a view into the pasted text, else a view of `storage`, which holds
  // the rendered value.
  std::optional<std::string_view> header_value(std::string_view name, std::string& storage) const;

  // Rendered values of every header whose name equals `name` ignoring case, in order.
  std::vector<std::string> header_values(std::string_view name) const;

  // Every header in order of appearance: the name as written and the rendered value.
  std::vector<std::pair<std::string, std::string>> headers() const;

  // This message first, then every part at any depth, depth-first in text order,
  // including the parts of attached messages.
  std::vector<const ParsedMessage*> all_parts() const;

  // True when the body was split into parts (multipart with a boundary, or an
  // attached message).
  bool has_subparts() const;

  // Lower-case "type/subtype"; "text/plain" when missing or invalid; a part of a
  // multipart/digest without Content-Type is "message/rfc822".
  std::string content_type() const;

  // The body with the transfer encoding undone and the charset applied (US-ASCII
  // when none is declared); undecodable bytes become U+FFFD. Throws
  // UnknownCharset when the declared charset is not known.
  std::string text_content() const;

  // The same text without a copy where decoding changes nothing (a body sent as
  // it stands in UTF-8, US-ASCII or Latin-1, as most text parts are): then a view
  // of the pasted text, else a view of `storage`, which holds the decoded text.
  std::string_view text_content(std::string& storage) const;

  // The body's bytes with the transfer encoding (base64, quoted-printable) undone
  // and no character set applied: what a reader of an attached file looks into.
  // Any other encoding gives the body as it stands. With a `limit`, at most that
  // many of the first bytes, decoded from the head of the body alone.
  std::string body_bytes(std::size_t limit = std::string::npos) const;

  // filename= of Content-Disposition, else name= of Content-Type, decoded and trimmed.
  std::optional<std::string> file_name() const;

  // Direct children of this part, in text order.
  const std::vector<ParsedMessage>& subparts() const { return parts_; }

  // Both views point into the pasted text, which every part keeps alive (or, for
  // parse_message_in_place, the caller).
  struct RawHeader {
    std::string_view name;
    std::string_view raw_value;  // as it stands after the colon, line breaks included
    bool folded = false;         // continued on further lines; else raw_value holds no line break
  };

 private:
  friend ParsedMessage parse_message(std::string_view text);
  friend ParsedMessage parse_message_in_place(std::string_view text);
  friend ParsedMessage parse_message_in_place(text::Utf8View text);
  friend struct Parser;

  // A Content-Type parameter read as the part is parsed. A value too long to keep
  // for the part's lifetime is read again when asked for.
  struct TypeParam {
    bool kept = true;  // else read it from the header again
    std::optional<std::string> value;
  };

  const RawHeader* find_header(std::string_view name) const;
  // The declared character set ("us-ascii" when none) and the lower-cased transfer
  // encoding (empty when none) that text_content() applies.
  std::pair<std::string, std::string> text_coding() const;
  // The value of a Content-Type parameter that `kept` holds, or read from the header.
  std::optional<std::string> type_param(const TypeParam& kept, std::string_view name) const;
  void collect_parts(std::vector<const ParsedMessage*>& out) const;

  // The pasted text, shared by the message and all its parts; body_ points into
  // it. Null when the caller keeps the text (parse_message_in_place).
  std::shared_ptr<const std::string> source_;
  std::vector<RawHeader> headers_;
  std::string_view body_;  // the raw body of this part (of a split part: all of it)
  std::vector<ParsedMessage> parts_;
  std::string type_ = "text/plain";  // what content_type() returns
  // Content-Type's charset and name parameters (RFC 2231 sections joined, encoded
  // words as they stand), read with the type in the one parse of the header.
  TypeParam declared_charset_, type_file_name_;
  bool split_ = false;
  bool in_digest_ = false;  // a direct child of multipart/digest
};

// Parses the whole pasted text. Never fails.
ParsedMessage parse_message(std::string_view text);

// The same, but when `text` is valid UTF-8 (as a paste almost always is) the
// result reads it where it is instead of from a copy of its own: `text` must then
// outlive the result and every part taken from it.
ParsedMessage parse_message_in_place(std::string_view text);
// The same for text already known to be well-formed: it is read where it is, unchecked.
ParsedMessage parse_message_in_place(text::Utf8View text);

}  // namespace quenbase::mime
