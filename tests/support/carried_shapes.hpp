// Builders of the files that the carried-content readers meet, shared by their
// tests and their benchmark: ZIPs (with entries deflated here, or given as they
// are, a bomb say), PDFs from their objects, PNG chunks, and deflated runs.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace carried_shapes {

using std::string;

inline void put16(string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put32_big(string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// `count` copies of `c`, deflated (raw, as in a ZIP, or with zlib's wrapper, as in a PDF).
inline string deflate_repeated(char c, std::size_t count, bool raw) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY);
  const string chunk(1 << 16, c);
  string out;
  char buffer[1 << 16];
  std::size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = std::min(left, chunk.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

inline string deflate_text(const string& text, bool raw) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
  string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP of the given entries, each deflated unless `packed` gives its
// compressed bytes and size as they are (a bomb, say).
struct ZipEntry {
  string name;
  string data;               // the entry's content
  string packed = {};        // when set, the deflated bytes to store instead of deflating `data`
  std::uint64_t size = 0;    // with `packed`: the inflated size
  std::uint32_t crc = 0;     // with `packed`: the CRC to claim
  bool wrong_crc = false;
};

inline string zip(const std::vector<ZipEntry>& entries) {
  string out, directory;
  for (const ZipEntry& e : entries) {
    const string packed = e.packed.empty() ? deflate_text(e.data, true) : e.packed;
    const std::uint32_t size = static_cast<std::uint32_t>(e.packed.empty() ? e.data.size() : e.size);
    std::uint32_t crc = e.packed.empty()
                            ? static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                               static_cast<uInt>(e.data.size())))
                            : e.crc;
    if (e.wrong_crc) crc ^= 0x5A5A5A5A;
    const auto header = [&](string& to, bool central) {
      put32(to, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(to, 20);
      put16(to, 20);
      put16(to, 0);
      put16(to, 8);
      put16(to, 0);
      put16(to, 0x21);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(packed.size()));
      put32(to, size);
      put16(to, static_cast<unsigned>(e.name.size()));
      put16(to, 0);
    };
    string central;
    header(central, true);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, static_cast<std::uint32_t>(out.size()));
    central += e.name;
    directory += central;
    header(out, false);
    out += e.name;
    out += packed;
  }
  const std::size_t at = out.size();
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, static_cast<std::uint32_t>(at));
  put16(out, 0);
  return out;
}

// A PDF from its objects' bodies, numbered from 1, with a cross-reference table.
inline string pdf(const std::vector<string>& objects) {
  string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A one-page PDF with the given page keys (after /Type /Page) and further objects from 4 on.
inline string one_page_pdf(const string& page_keys, const std::vector<string>& more = {}) {
  std::vector<string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_keys + " >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return pdf(objects);
}

// A PNG chunk with its CRC.
inline string png_chunk(const string& type, const string& data) {
  string out;
  put32_big(out, static_cast<std::uint32_t>(data.size()));
  const string body = type + data;
  out += body;
  put32_big(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
  return out;
}

inline const string W_NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A document whose body is `body` (WordprocessingML) with the external
// relationships `rels` (Id, Target).
inline string docx(const string& body, const std::vector<std::pair<string, string>>& rels = {}) {
  string relationships = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : rels)
    relationships += "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\" TargetMode=\"External\"/>";
  relationships += "</Relationships>";
  return zip({{.name = "[Content_Types].xml", .data = "<Types/>"},
              {.name = "word/document.xml", .data = "<w:document " + W_NS + "><w:body>" + body + "</w:body></w:document>"},
              {.name = "word/_rels/document.xml.rels", .data = relationships}});
}

inline string uri_annotation(const string& url) {
  return "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (" + url + ") >> >>";
}

}  // namespace carried_shapes
