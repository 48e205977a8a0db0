// Writes an Outlook .msg file of about the given size for timing the reader:
//   make-msg OUT MEGABYTES
// A plain-text body, an HTML body, the same HTML in compressed RTF and a hundred
// attachments share the size. Or a container whose directory has a given shape:
//   make-msg OUT ENTRIES right_chain|left_chain|balanced|nested recipients|attachments|storages|streams
// (see tests/support/cfb_shapes.hpp), for timing the reader over directory sizes.
// Not installed.
#include "tests/support/cfb_shapes.hpp"
#include "tests/support/msg_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

int write_shape(const char* out, const char* entries, std::string_view shape, std::string_view names) {
  using cfb_shapes::Names;
  using cfb_shapes::Shape;
  const Shape s = shape == "left_chain" ? Shape::left_chain
                  : shape == "balanced" ? Shape::balanced
                  : shape == "nested"   ? Shape::nested
                                        : Shape::right_chain;
  const Names n = names == "attachments" ? Names::attachments
                  : names == "storages"  ? Names::storages
                  : names == "streams"   ? Names::streams
                                         : Names::recipients;
  const std::string bytes = cfb_shapes::build(static_cast<std::uint32_t>(std::atol(entries)), s, n);
  std::ofstream(out, std::ios::binary) << bytes;
  std::printf("%s: %zu bytes\n", out, bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5) return write_shape(argv[1], argv[2], argv[3], argv[4]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-msg OUT MEGABYTES\n       make-msg OUT ENTRIES SHAPE NAMES\n");
    return 2;
  }
  const std::size_t target = static_cast<std::size_t>(std::atof(argv[2]) * 1024 * 1024);
  // UTF-16 doubles the plain text; split the rest between HTML and RTF.
  std::string plain, html = "<html><body>", rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag19 <html>}";
  for (unsigned i = 0; plain.size() * 2 < target / 2; ++i)
    plain += "Line " + std::to_string(i) + ": please verify your account at the usual address today.\r\n";
  for (unsigned i = 0; html.size() < target / 4; ++i) {
    const std::string link = "<p>Item " + std::to_string(i) + " <a href=\"http://198.51.100.7/" + std::to_string(i) +
                             "\">https://www.example.com/</a></p>\r\n";
    html += link;
    rtf += "{\\*\\htmltag64 " + link + "}\\htmlrtf {\\htmlrtf0 x\\htmlrtf }\\htmlrtf0 ";
    if (rtf.size() > target / 4) break;
  }
  html += "</body></html>\r\n";
  rtf += "}";
  msg_writer::Node m;
  m.unicode(0x0037, "Large message").unicode(0x0C1A, "Sender").unicode(0x0C1F, "sender@example.org");
  m.unicode(0x1000, plain).binary(0x1013, html).binary(0x1009, msg_writer::compress_literally(rtf));
  for (int i = 0; i < 100; ++i) {
    msg_writer::Node a;
    a.unicode(0x3707, "attachment-" + std::to_string(i) + ".pdf").unicode(0x370E, "application/pdf").integer(0x3705, 1);
    m.attachments.push_back(a);
  }
  const std::string bytes = msg_writer::write(m);
  std::ofstream(argv[1], std::ios::binary) << bytes;
  std::printf("%s: %zu bytes\n", argv[1], bytes.size());
  return 0;
}
