// The document and the assembly of the finished file, byte by byte.
#include "quenbase/pdfw.hpp"

#include <algorithm>

#include "quenbase/pdfw/format_p.hpp"

namespace quenbase::pdfw {

namespace {

// "%PDF-1.4" and a comment of four bytes above 0x7F, which tells transfer tools
// that the file is binary. 15 bytes, so the first object starts at offset 15.
constexpr std::string_view FILE_HEADER = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

// Objects 1 and 2 are the catalog and the page tree, 3 to 6 the fonts; page i
// (from 0) has its content stream at 7 + 2i and its page object at 8 + 2i.
constexpr long long FIRST_PAGE_OBJECT = 7;

// Appends `line` as ISO 8859-1: one byte per character, "?" for a character above
// U+00FF. Drawn text is ASCII already, so the byte-by-byte path is the usual one.
void put_latin1(std::string& out, std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    const auto b = static_cast<unsigned char>(line[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    const char32_t cp = text::next_code_point(line, pos);
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
}

// "<< /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >>", the same on every page.
std::string font_resources() {
  std::string out = "<< ";
  for (std::size_t i = 0; i < FONTS.size(); ++i) {
    if (i > 0) out += ' ';
    out += '/';
    out += FONTS[i].name;
    out += ' ';
    _put_int(out, FONTS[i].object);
    out += " 0 R";
  }
  out += " >>";
  return out;
}

// Records where each object begins and frames it as "N 0 obj\n...\nendobj\n".
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) {}

  void open() {
    offsets_.push_back(out_.size());
    _put_int(out_, static_cast<long long>(offsets_.size()));
    out_ += " 0 obj\n";
  }
  void close() { out_ += "\nendobj\n"; }
  const std::vector<std::size_t>& offsets() const { return offsets_; }

 private:
  std::string& out_;
  std::vector<std::size_t> offsets_;
};

void put_xref_and_trailer(std::string& out, const std::vector<std::size_t>& offsets) {
  const std::size_t xref = out.size();
  const auto size = static_cast<long long>(offsets.size() + 1);
  out += "xref\n0 ";
  _put_int(out, size);
  out += "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    std::string digits;
    _put_int(digits, static_cast<long long>(offset));
    out.append(10 - std::min<std::size_t>(10, digits.size()), '0');
    out += digits;
    out += " 00000 n \n";
  }
  out += "trailer\n<< /Size ";
  _put_int(out, size);
  out += " /Root 1 0 R >>\nstartxref\n";
  _put_int(out, static_cast<long long>(xref));
  out += "\n%%EOF\n";
}

}  // namespace

Pdf::Pdf(Size size) : w_(size.first), h_(size.second), pages_(1) {}

Pdf& Pdf::add_page() {
  pages_.emplace_back();
  return *this;
}

std::string Pdf::build() const {
  std::size_t content = 0;
  for (const Page& page : pages_)
    for (const std::string& op : page) content += op.size() + 1;

  std::string out;
  out.reserve(1024 + 300 * pages_.size() + content + 20 * (6 + 2 * pages_.size()));
  out += FILE_HEADER;
  ObjectWriter obj(out);

  obj.open();
  out += "<< /Type /Catalog /Pages 2 0 R >>";
  obj.close();

  obj.open();
  out += "<< /Type /Pages /Kids [";
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (i > 0) out += ' ';
    _put_int(out, FIRST_PAGE_OBJECT + 1 + 2 * static_cast<long long>(i));
    out += " 0 R";
  }
  out += "] /Count ";
  _put_int(out, static_cast<long long>(pages_.size()));
  out += " >>";
  obj.close();

  for (const FontEntry& font : FONTS) {
    obj.open();
    out += "<< /Type /Font /Subtype /Type1 /BaseFont /";
    out += font.base_font;
    out += " /Encoding /WinAnsiEncoding >>";
    obj.close();
  }

  std::string page_tail = " /Resources << /Font ";
  page_tail += font_resources();
  page_tail += " >> /Contents ";
  std::string media_box = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
  _put_fixed(media_box, w_, 2);
  media_box += ' ';
  _put_fixed(media_box, h_, 2);
  media_box += ']';

  std::string stream;
  for (const Page& page : pages_) {
    // The stream is encoded first, since its dictionary states its length in bytes.
    stream.clear();
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (i > 0) stream += '\n';
      put_latin1(stream, page[i]);
    }
    obj.open();
    const long long contents = static_cast<long long>(obj.offsets().size());
    out += "<< /Length ";
    _put_int(out, static_cast<long long>(stream.size()));
    out += " >>\nstream\n";
    out += stream;
    out += "\nendstream";
    obj.close();

    obj.open();
    out += media_box;
    out += page_tail;
    _put_int(out, contents);
    out += " 0 R >>";
    obj.close();
  }

  put_xref_and_trailer(out, obj.offsets());
  return out;
}

std::string Pdf::save(const std::string& path) const {
  _write_atomically(path, build());
  return path;
}

}  // namespace quenbase::pdfw
