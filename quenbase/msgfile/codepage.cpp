#include "quenbase/msgfile/codepage.hpp"

#include "quenbase/msgfile.hpp"
#include "quenbase/text.hpp"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

namespace quenbase::msgfile {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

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
  if (codepage >= 28591 && codepage <= 28605) return open_converter("ISO-8859-" + std::to_string(codepage - 28590));
  const std::string n = std::to_string(codepage);
  for (const char* prefix : {"windows-", "cp", "ibm-"})
    if (Converter c = open_converter(prefix + n)) return c;
  return open_converter("windows-1252");
}

}  // namespace

std::string from_codepage(std::string_view bytes, int codepage) {
  if (codepage == 65001 || bytes.empty() || bytes.size() > (1u << 28)) return text::to_valid_utf8(bytes);
  // ASCII reads the same in every code page but the escape-driven ones (and UTF-16).
  const bool escapes = (codepage >= 50220 && codepage <= 50222) || codepage == 52936 || codepage == 1200 ||
                       codepage == 1201;
  bool ascii = true;
  for (const char c : bytes) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii && !escapes) return std::string(bytes);
  Converter cnv = converter_for(codepage);
  if (!cnv) return text::to_valid_utf8(bytes);
  UErrorCode err = U_ZERO_ERROR;
  std::vector<UChar> wide(bytes.size() * 2 + 16);
  const int32_t n = ucnv_toUChars(cnv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) return text::to_valid_utf8(bytes);
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 3);
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(wide.data(), i, n, cp);
    text::append_utf8(out, static_cast<char32_t>(U_IS_SURROGATE(cp) ? 0xFFFD : cp));
  }
  return out;
}

}  // namespace quenbase::msgfile
