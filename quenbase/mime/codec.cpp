#include "codec_p.hpp"

#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"
#include "quenbase/text/scan.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

namespace quenbase::mime::detail {

namespace {

constexpr std::array<signed char, 256> base64_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto BASE64 = base64_table();

// The six bits of a base64 character already in their place in a group of four:
// GROUP_BITS[k][c] holds them shifted for the k-th character of the group, and a
// character outside the alphabet sets bits above the group's 24, so that one test
// of the four values or-ed together tells whether the group is whole.
constexpr std::uint32_t NOT_BASE64 = 0xFF000000u;
constexpr std::array<std::array<std::uint32_t, 256>, 4> GROUP_BITS = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 256; ++c) {
      const int v = BASE64[static_cast<std::size_t>(c)];
      t[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] =
          v < 0 ? NOT_BASE64 : static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
  return t;
}();

// Every byte sequence a converter cannot map becomes one U+FFFD. ICU's own
// substitution writes U+001A for some single-byte sets; mail readers expect U+FFFD.
void U_CALLCONV to_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                               UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar replacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// The 7-bit encodings that shift in and out of other character sets with
// ASCII sequences: their ASCII text must go through the converter.
bool shifts_in_ascii(UConverter* cnv) {
  switch (ucnv_getType(cnv)) {
    case UCNV_ISO_2022:
    case UCNV_HZ:
    case UCNV_UTF7:
    case UCNV_IMAP_MAILBOX:
      return true;
    default:
      return false;
  }
}

// Labels of the strict national sets that mail programs write for text in the
// larger Windows sets: "gb2312" mail is full of GBK characters and "euc-kr"
// mail of UHC ones. Read by the strict set, every such character would be
// noise, and ICU's EUC-CN converter even loses step for the rest of the text.
// The larger sets decode every text of the smaller ones alike.
const char* superset_of(std::string_view label) {
  static constexpr std::string_view GBK[] = {"gb2312",    "csgb2312", "x-gb2312",        "gb_2312",
                                             "gb_2312-80", "gb2312-80", "csiso58gb231280", "iso-ir-58",
                                             "chinese",   "euc-cn",   "x-euc-cn"};
  static constexpr std::string_view UHC[] = {"euc-kr",         "x-euc-kr", "cseuckr", "korean",   "iso-ir-149",
                                             "ks_c_5601-1989", "ksc5601",  "ksc_5601", "csksc56011987"};
  for (std::string_view l : GBK)
    if (label == l) return "windows-936-2000";
  for (std::string_view l : UHC)
    if (label == l) return "windows-949-2000";
  return nullptr;
}

// Whether the converter would give `bytes` back unchanged as UTF-8: well-formed
// UTF-8 read as UTF-8, and ASCII read as ASCII or Latin-1. Such text skips ICU.
bool converts_unchanged(UConverter* cnv, std::string_view bytes) {
  switch (ucnv_getType(cnv)) {
    case UCNV_UTF8:
      return text::is_valid_utf8(bytes);
    case UCNV_US_ASCII:
    case UCNV_LATIN_1:
      return text::is_ascii(bytes);
    default:
      return false;
  }
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  // Whole runs between line breaks at a time: a long value is mostly one run.
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t brk = text::scan::find_line_break(raw, pos, raw.size());
    out.append(raw.substr(pos, brk - pos));
    pos = brk + 1;
  }
  return out;
}

std::string decode_base64(std::string_view in) {
  // At most three bytes for every four characters, and two for a last partial group.
  std::string out(in.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  std::uint32_t acc = 0;
  int count = 0;
  auto flush_partial = [&] {
    // Two characters carry one byte, three carry two; a lone one carries none.
    if (count == 2) *o++ = static_cast<char>((acc >> 4) & 0xFF);
    if (count == 3) {
      *o++ = static_cast<char>((acc >> 10) & 0xFF);
      *o++ = static_cast<char>((acc >> 2) & 0xFF);
    }
    acc = 0;
    count = 0;
  };
  const auto* u = reinterpret_cast<const unsigned char*>(in.data());
  for (std::size_t i = 0; i < in.size();) {
    // Whole groups of four characters of the alphabet, as nearly all are (a line of
    // mail holds nineteen), each in one step.
    if (count == 0) {
      for (; in.size() - i >= 4; i += 4) {
        const std::uint32_t group = GROUP_BITS[0][u[i]] | GROUP_BITS[1][u[i + 1]] | GROUP_BITS[2][u[i + 2]] |
                                    GROUP_BITS[3][u[i + 3]];
        if (group & NOT_BASE64) break;
        // The three bytes in one store of four, the fourth overwritten by the next
        // group or cut off at the end: `out` has a byte to spare past the last group.
        const std::uint32_t in_order = std::endian::native == std::endian::little ? __builtin_bswap32(group << 8)
                                                                                  : group << 8;
        std::memcpy(o, &in_order, 4);
        o += 3;
      }
      if (i == in.size()) break;
    }
    const char c = in[i++];
    if (c == '=') {
      flush_partial();
      continue;
    }
    const int v = BASE64[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      *o++ = static_cast<char>((acc >> 16) & 0xFF);
      *o++ = static_cast<char>((acc >> 8) & 0xFF);
      *o++ = static_cast<char>(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  flush_partial();
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// The text between escapes is copied by the byte scan into a buffer of the
// greatest length the bytes can have (decoding never lengthens the text), with the
// room to spare that the scan's sixteen-byte stores need.
std::string quoted_printable_bytes(std::string_view s) {
  std::string out(s.size() + 16, '\0');
  char* o = out.data();
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t eol = text::scan::find_line_break(s, pos, s.size());
    std::size_t next = eol;
    if (next < s.size()) next += (s[next] == '\r' && next + 1 < s.size() && s[next + 1] == '\n') ? 2 : 1;
    std::size_t content_end = eol;
    while (content_end > pos && is_wsp(s[content_end - 1])) --content_end;
    // The line's content, so that the copy stops at its end.
    const std::string_view line = s.substr(0, content_end);
    bool soft_break = false;
    for (std::size_t i = pos; i < content_end;) {
      i = text::scan::copy_until(line, i, '=', o);
      if (i == content_end) break;
      if (i + 1 == content_end) {  // "=" at the end of a line: a soft line break
        soft_break = true;
        break;
      }
      const int hi = i + 2 < content_end ? text::hex_value(s[i + 1]) : -1;
      const int lo = i + 2 < content_end ? text::hex_value(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        *o++ = '=';  // a damaged escape stands for itself
        ++i;
        continue;
      }
      *o++ = static_cast<char>(hi * 16 + lo);
      i += 3;
    }
    if (!soft_break)
      for (std::size_t k = eol; k < next; ++k) *o++ = s[k];
    pos = next;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

Charsets::~Charsets() {
  for (auto& [name, cnv] : by_name_)
    if (cnv) ucnv_close(cnv);
}

UConverter* Charsets::get(std::string_view name) {
  std::string key = ascii_lower(name);
  if (const auto it = by_name_.find(key); it != by_name_.end()) return it->second;
  UConverter* cnv = nullptr;
  // ICU reads "," as the start of converter options and "" as the platform
  // default; neither is a character set name that a message can declare.
  if (!key.empty() && key.size() <= 64 && key.find(',') == std::string::npos &&
      key.find('\0') == std::string::npos) {
    UErrorCode err = U_ZERO_ERROR;
    const char* superset = superset_of(key);
    cnv = ucnv_open(superset ? superset : key.c_str(), &err);
    if (U_FAILURE(err)) {
      if (cnv) ucnv_close(cnv);
      cnv = nullptr;
    }
    if (cnv) {
      err = U_ZERO_ERROR;
      ucnv_setToUCallBack(cnv, to_replacement, nullptr, nullptr, nullptr, &err);
    }
  }
  by_name_.emplace(std::move(key), cnv);
  return cnv;
}

namespace {

// `bytes` through the converter, for bytes that do not convert to themselves.
std::string convert_bytes(UConverter* cnv, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    // ICU counts in 32-bit lengths; cut a giant input into pieces.
    std::string out;
    const std::size_t step = static_cast<std::size_t>(INT32_MAX / 8);
    for (std::size_t pos = 0; pos < bytes.size(); pos += step) out += convert_bytes(cnv, bytes.substr(pos, step));
    return out;
  }
  // Twice the size holds the text of nearly every set; the rare longer one is
  // converted again into a buffer of the size ICU reports.
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toAlgorithmic(UCNV_UTF8, cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return text::to_valid_utf8(bytes);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string decode_bytes(UConverter* cnv, std::string_view bytes) {
  if (converts_unchanged(cnv, bytes)) return std::string(bytes);
  return convert_bytes(cnv, bytes);
}

void TextBuilder::text(std::string_view t) {
  flush();
  out_.append(t);
}

void TextBuilder::flush() {
  if (pending_.empty()) return;
  // Bytes that convert to themselves (UTF-8 or ASCII, as most are) go straight
  // in; when they are all there is so far, they become the text without a copy.
  if (converts_unchanged(cnv_, pending_)) {
    if (out_.empty())
      out_.swap(pending_);
    else
      out_.append(pending_);
  } else {
    out_ += convert_bytes(cnv_, pending_);
  }
  pending_.clear();
}

std::string TextBuilder::finish() {
  flush();
  return std::move(out_);
}

namespace {

// Feeds `s` to `tb`: ASCII characters as bytes, runs beyond ASCII as text.
void feed_identity(std::string_view s, TextBuilder& tb) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = pos;
    const bool ascii = static_cast<unsigned char>(s[pos]) < 0x80;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) < 0x80) == ascii) ++end;
    if (ascii)
      tb.bytes(s.substr(pos, end - pos));
    else
      tb.text(s.substr(pos, end - pos));
    pos = end;
  }
}

std::string decode_quoted_printable(std::string_view s, UConverter* cnv) {
  TextBuilder tb(cnv);
  tb.reserve(s.size());  // decoding never lengthens the bytes
  std::size_t pos = 0;
  const std::size_t n = s.size();
  while (pos < n) {
    // One line: its content, then its line break (kept as it stands).
    const std::size_t eol = text::scan::find_line_break(s, pos, n);
    std::size_t next = eol;
    if (next < n) next += (s[next] == '\r' && next + 1 < n && s[next + 1] == '\n') ? 2 : 1;
    // Trailing white space of a line is transport padding.
    std::size_t content_end = eol;
    while (content_end > pos && is_wsp(s[content_end - 1])) --content_end;
    bool soft_break = false;
    std::size_t i = pos;
    while (i < content_end) {
      const char c = s[i];
      if (c == '=') {
        if (i + 1 == content_end) {  // "=" at the end of a line: a soft line break
          soft_break = true;
          ++i;
          continue;
        }
        const int hi = i + 2 < content_end ? text::hex_value(s[i + 1]) : -1;
        const int lo = i + 2 < content_end ? text::hex_value(s[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
          tb.byte(static_cast<char>(hi * 16 + lo));
          i += 3;
          continue;
        }
        tb.byte('=');  // a damaged escape stands for itself
        ++i;
        continue;
      }
      const bool ascii = static_cast<unsigned char>(c) < 0x80;
      const std::size_t run = ascii ? text::scan::find_non_ascii_or(s, i, content_end, '=') : [&] {
        std::size_t r = i;
        while (r < content_end && static_cast<unsigned char>(s[r]) >= 0x80) ++r;
        return r;
      }();
      if (ascii)
        tb.bytes(s.substr(i, run - i));
      else
        tb.text(s.substr(i, run - i));
      i = run;
    }
    if (!soft_break) tb.bytes(s.substr(eol, next - eol));
    pos = next;
  }
  return tb.finish();
}

}  // namespace

std::string decode_body(std::string_view body, std::string_view encoding, UConverter* cnv) {
  if (encoding == "base64") {
    std::string bytes = decode_base64(body);
    if (converts_unchanged(cnv, bytes)) return bytes;
    return convert_bytes(cnv, bytes);
  }
  if (encoding == "quoted-printable") {
    // All in ASCII, as the encoding means a body to be: every character is a byte
    // of the character set, so the bytes are decoded first and converted at once.
    if (text::is_ascii(body)) return decode_bytes(cnv, quoted_printable_bytes(body));
    return decode_quoted_printable(body, cnv);
  }
  // 7bit, 8bit, binary, none or unknown: the body is the pasted text itself,
  // already Unicode. Only the 7-bit shifting encodings have anything to decode
  // in it; any other declared set (UTF-16 or EBCDIC included) would turn
  // readable text into noise.
  if (!shifts_in_ascii(cnv)) return std::string(body);
  TextBuilder tb(cnv);
  feed_identity(body, tb);
  return tb.finish();
}

std::optional<EncodedWord> match_encoded_word(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos + 1 >= n || s[pos] != '=' || s[pos + 1] != '?') return std::nullopt;
  // Printable ASCII other than "?": what a charset and an encoded text are made of.
  auto word_char = [](char c) { return c > 0x20 && c < 0x7F && c != '?'; };
  std::size_t i = pos + 2;
  const std::size_t cs_begin = i;
  while (i < n && word_char(s[i])) ++i;
  if (i == cs_begin || i + 2 >= n || s[i] != '?') return std::nullopt;
  std::string_view charset = s.substr(cs_begin, i - cs_begin);
  const char enc = s[i + 1];
  if (s[i + 2] != '?') return std::nullopt;
  EncodedWord w;
  if (enc == 'B' || enc == 'b')
    w.encoding = 'B';
  else if (enc == 'Q' || enc == 'q')
    w.encoding = 'Q';
  else
    return std::nullopt;
  i += 3;
  const std::size_t text_begin = i;
  while (i < n && word_char(s[i])) ++i;
  if (i + 1 >= n || s[i] != '?' || s[i + 1] != '=') return std::nullopt;
  if (const auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  if (charset.empty()) return std::nullopt;
  w.charset = charset;
  w.text = s.substr(text_begin, i - text_begin);
  w.end = i + 2;
  return w;
}

std::string encoded_word_bytes(const EncodedWord& w) {
  if (w.encoding == 'B') return decode_base64(w.text);
  std::string out;
  out.reserve(w.text.size());
  for (std::size_t i = 0; i < w.text.size(); ++i) {
    const char c = w.text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < w.text.size() && text::hex_value(w.text[i + 1]) >= 0 &&
               text::hex_value(w.text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_value(w.text[i + 1]) * 16 + text::hex_value(w.text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

UConverter* word_converter(Charsets& charsets, std::string_view charset) {
  UConverter* cnv = charsets.get(charset);
  return cnv != nullptr ? cnv : charsets.get("utf-8");
}

void WordRun::add(const EncodedWord& w, Charsets& charsets, std::string& out) {
  UConverter* cnv = word_converter(charsets, w.charset);
  // Each word of a shifting set (ISO-2022-JP) begins and ends in ASCII; joined,
  // the escape that ends one word and the one that begins the next stand side
  // by side, which ICU reads as an error.
  if (cnv != cnv_ || shifts_in_ascii(cnv)) {
    flush(out);
    cnv_ = cnv;
  }
  bytes_ += encoded_word_bytes(w);
}

void WordRun::decode_into(std::string& out) {
  if (converts_unchanged(cnv_, bytes_))
    out.append(bytes_);
  else
    out += convert_bytes(cnv_, bytes_);
  cnv_ = nullptr;
  bytes_.clear();
}

std::string decode_words(std::string_view s, Charsets& charsets) {
  std::string out;
  out.reserve(s.size());
  WordRun run;
  std::size_t literal = 0;  // start of the text not yet copied
  std::size_t pos = 0;
  while ((pos = s.find("=?", pos)) != std::string_view::npos) {
    const auto w = match_encoded_word(s, pos);
    if (!w) {
      ++pos;
      continue;
    }
    const std::string_view between = s.substr(literal, pos - literal);
    bool only_space = true;
    for (char c : between)
      if (!is_wsp(c)) {
        only_space = false;
        break;
      }
    if (!(run.active() && only_space)) {
      run.flush(out);
      out.append(between);
    }
    run.add(*w, charsets, out);
    pos = literal = w->end;
  }
  run.flush(out);
  out.append(s.substr(literal));
  return out;
}

}  // namespace quenbase::mime::detail
