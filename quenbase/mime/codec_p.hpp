// Decoding helpers of the message parser: unfolding, base64, quoted-printable,
// character sets through ICU converters and RFC 2047 encoded words.
// Internal to quenbase::mime.
#pragma once

#include "quenbase/text/ascii.hpp"
#include "quenbase/text/keyed_hash.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

struct UConverter;

namespace quenbase::mime::detail {

// ASCII white space inside header values: space and tab.
using text::is_wsp;

// ASCII-only lower-casing for header and parameter names, types and charsets.
std::string ascii_lower(std::string_view s);

// `raw` with every CR and LF taken out: unfolding removes the line breaks only.
std::string unfold(std::string_view raw);

// Lenient base64: characters outside the alphabet are skipped, "=" closes the
// current group of four, a final partial group gives what it holds.
std::string decode_base64(std::string_view in);

// Quoted-printable as bytes: "=XX" gives its byte, "=" at the end of a line joins
// it to the next, trailing white space of a line is padding, a damaged escape
// stands for itself; line breaks are kept as they stand.
std::string quoted_printable_bytes(std::string_view s);

// Byte decoders open one ICU converter per character set name and keep it for
// the life of the object (a header rendering, or one text_content call).
// Converters substitute U+FFFD for every byte sequence they cannot decode.
class Charsets {
 public:
  Charsets() = default;
  ~Charsets();
  Charsets(const Charsets&) = delete;
  Charsets& operator=(const Charsets&) = delete;

  // The converter for `name`, or nullptr when ICU does not know the name.
  // An empty name is no character set.
  UConverter* get(std::string_view name);

 private:
  std::unordered_map<std::string, UConverter*, text::KeyedHash, std::equal_to<>> by_name_;  // lower-case name; nullptr: unknown
};

// `bytes` in the character set of `cnv`, as UTF-8.
std::string decode_bytes(UConverter* cnv, std::string_view bytes);

// Builds text out of bytes in a character set and pieces of text that are
// already Unicode (characters that stood unencoded in the pasted text).
class TextBuilder {
 public:
  explicit TextBuilder(UConverter* cnv) : cnv_(cnv) {}
  void byte(char b) { pending_.push_back(b); }
  void bytes(std::string_view b) { pending_.append(b); }
  void reserve(std::size_t n) { pending_.reserve(n); }
  void text(std::string_view t);
  std::string finish();

 private:
  void flush();
  UConverter* cnv_;
  std::string pending_;
  std::string out_;
};

// A body with its transfer encoding undone and its bytes decoded by `cnv`.
// `encoding` is the lower-case Content-Transfer-Encoding token. The body is
// pasted text, so every character beyond ASCII in it stands for itself and is
// kept as it is. In quoted-printable bodies the ASCII characters and "=XX"
// escapes are bytes of the character set; an identity body is kept whole,
// except under the 7-bit shifting sets (ISO-2022, HZ, UTF-7), whose ASCII
// text is decoded.
std::string decode_body(std::string_view body, std::string_view encoding, UConverter* cnv);

// An RFC 2047 encoded word "=?charset?B|Q?text?=" that starts at `pos`.
struct EncodedWord {
  std::size_t end = 0;        // just past the closing "?="
  std::string_view charset;   // without an RFC 2231 "*language" suffix
  char encoding = 'B';        // 'B' or 'Q'
  std::string_view text;
};
std::optional<EncodedWord> match_encoded_word(std::string_view s, std::size_t pos);

// The bytes that an encoded word carries.
std::string encoded_word_bytes(const EncodedWord& w);

// The converter for the bytes of an encoded word: a character set that ICU
// does not know (often "unknown-8bit") is read as UTF-8, so that its ASCII
// text shows and every other byte that does not decode becomes U+FFFD.
UConverter* word_converter(Charsets& charsets, std::string_view charset);

// Decodes the RFC 2047 encoded words in unfolded text: white space between two
// adjacent encoded words is dropped, and adjacent words in one character set
// are decoded together (a character may be split across them).
std::string decode_words(std::string_view text, Charsets& charsets);

// Collects adjacent encoded words and decodes each run in one go.
class WordRun {
 public:
  void add(const EncodedWord& w, Charsets& charsets, std::string& out);
  void flush(std::string& out) {
    if (cnv_ != nullptr) decode_into(out);
  }
  bool active() const { return cnv_ != nullptr; }

 private:
  void decode_into(std::string& out);
  UConverter* cnv_ = nullptr;
  std::string bytes_;
};

}  // namespace quenbase::mime::detail
