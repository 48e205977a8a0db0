/*
 * Decodes text in a numbered Windows code page to UTF-8 through ICU, and derives such numbers from
 * a locale identifier or from the encoding a message was sent in. Decoding goes from the number to
 * an ICU converter, then through a UTF-16 buffer to UTF-8; when a step fails, the input is
 * repaired as UTF-8 instead, so callers get text and no error. No state is kept between calls.
 */
#include "quenbase/msgfile/codepage.hpp"

#include "quenbase/msgfile.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"

#include <unicode/ucnv.h>
#include <unicode/uloc.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quenbase::msgfile {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Null when ICU has no converter of that name, which lets converter_for try one name after
// another.
Converter open_converter(const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err)) return nullptr;
  return c;
}

// ICU knows most Windows code pages as "windows-N", the rest as "cpN" or "ibm-N";
// a few numbers name other standards.
Converter converter_for(int codepage) {
  switch (codepage) {
    case 1200: return open_converter("UTF-16LE");
    case 1201: return open_converter("UTF-16BE");
    case 20127: return open_converter("US-ASCII");
    case 20866: return open_converter("KOI8-R");
    case 21866: return open_converter("KOI8-U");
    case 50220: case 50221: case 50222: return open_converter("ISO-2022-JP");
    case 51932: return open_converter("EUC-JP");
    case 51949: return open_converter("EUC-KR");
    case 52936: return open_converter("HZ-GB-2312");
    case 54936: return open_converter("GB18030");
    default: break;
  }
  // The last digits are the part number: 28605 - 28590 = 15 gives "ISO-8859-15".
  if (codepage >= 28591 && codepage <= 28605) return open_converter("ISO-8859-" + std::to_string(codepage - 28590));
  const std::string n = std::to_string(codepage);
  for (const char* prefix : {"windows-", "cp", "ibm-"})
    if (Converter c = open_converter(prefix + n)) return c;
  return open_converter("windows-1252");
}

}  // namespace

std::string from_codepage(std::string_view bytes, int codepage) {
  // The size cap keeps the int32_t lengths passed to ICU in range: 2^28 bytes need a buffer of
  // 2^29 + 16 units.
  if (codepage == 65001 || bytes.empty() || bytes.size() > (1u << 28)) return text::to_valid_utf8(bytes);
  // ASCII reads the same in every code page but the escape-driven ones (and UTF-16).
  const bool escapes = (codepage >= 50220 && codepage <= 50222) || codepage == 52936 || codepage == 1200 ||
                       codepage == 1201;
  // ISO-2022-JP and HZ write Japanese and Chinese in bytes below 0x80, so the ASCII shortcut would
  // return their escape sequences undecoded.
  if (!escapes && text::is_ascii(bytes)) return std::string(bytes);
  Converter cnv = converter_for(codepage);
  if (!cnv) return text::to_valid_utf8(bytes);
  UErrorCode err = U_ZERO_ERROR;
  // Should the text need more units than this, ICU reports an overflow as a failure and the UTF-8
  // repair below takes over.
  std::vector<UChar> wide(bytes.size() * 2 + 16);
  const int32_t n = ucnv_toUChars(cnv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) return text::to_valid_utf8(bytes);
  std::string out;
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
  // units.
  out.reserve(static_cast<std::size_t>(n) * 3);
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(wide.data(), i, n, cp);
    // U16_NEXT hands back an unpaired surrogate as it is, and UTF-8 cannot encode one.
    text::append_utf8(out, static_cast<char32_t>(U_IS_SURROGATE(cp) ? 0xFFFD : cp));
  }
  return out;
}

int codepage_of_locale(std::uint32_t lcid) {
  if (lcid == 0) return 0;
  char name[ULOC_FULLNAME_CAPACITY] = {}, full[ULOC_FULLNAME_CAPACITY] = {};
  char language[ULOC_LANG_CAPACITY] = {}, script[ULOC_SCRIPT_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_getLocaleForLCID(lcid, name, sizeof name, &err);
  if (U_FAILURE(err) || name[0] == '\0') return 0;
  // Adds the script that the name usually leaves out: 1041 gives ja_JP, then ja_Jpan_JP, and so
  // 932.
  uloc_addLikelySubtags(name, full, sizeof full, &err);
  if (U_FAILURE(err)) return 0;
  uloc_getLanguage(full, language, sizeof language, &err);
  // One check serves both calls, since ICU functions do nothing once err holds a failure.
  uloc_getScript(full, script, sizeof script, &err);
  if (U_FAILURE(err)) return 0;
  const std::string_view lang = language, scr = script;
  // Windows gives each non-Latin script one code page.
  static constexpr std::pair<std::string_view, int> BY_SCRIPT[] = {
      {"Jpan", 932}, {"Hans", 936}, {"Kore", 949}, {"Hant", 950}, {"Thai", 874},
      {"Cyrl", 1251}, {"Grek", 1253}, {"Hebr", 1255}, {"Arab", 1256}};
  // Script goes before language: Serbian in Cyrillic gets 1251 here, in Latin script 1250 below.
  for (const auto& [s, cp] : BY_SCRIPT)
    if (scr == s) return cp;
  if (scr != "Latn") return 1252;
  // Latin script: Central European, Turkic, Baltic and Vietnamese have their own.
  static constexpr std::pair<std::string_view, int> BY_LANGUAGE[] = {
      {"cs", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"hr", 1250}, {"sk", 1250}, {"sl", 1250},
      {"sq", 1250}, {"bs", 1250}, {"sr", 1250}, {"tr", 1254}, {"az", 1254}, {"uz", 1254}, {"et", 1257},
      {"lv", 1257}, {"lt", 1257}, {"vi", 1258}};
  for (const auto& [l, cp] : BY_LANGUAGE)
    if (lang == l) return cp;
  return 1252;
}

// Follows from the table in stored_codepage, so a case added there changes this answer too.
bool is_transport_codepage(int codepage) { return stored_codepage(codepage) != codepage; }

int stored_codepage(int codepage) {
  switch (codepage) {
    case 50220: case 50221: case 50222: return 932;  // ISO-2022-JP and its variants
    case 50225: return 949;                          // ISO-2022-KR
    case 50227: case 52936: return 936;              // ISO-2022-CN, HZ
    case 65000: return 65001;                        // UTF-7
    case 20127: return 1252;                         // US-ASCII
    default: return codepage;
  }
}

}  // namespace quenbase::msgfile
