// Writes an Outlook .msg file of about the given size for timing the reader:
//   make-msg OUT MEGABYTES
// A plain-text body, an HTML body, the same HTML in compressed RTF and a hundred
// attachments share the size. Not installed.
#include "tests/support/msg_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-msg OUT MEGABYTES\n");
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
