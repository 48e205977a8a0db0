// libFuzzer entry: any bytes, made valid UTF-8 as the window would hand them over,
// through the whole analysis. The only failure analyse may report is InputError.
//
// The first byte chooses how the rest reaches the analysis: as the paste itself, or
// carried inside a message (a base64 attachment under one of the names that the
// carried-content checks read, an attached message, a data: address in the HTML
// body, or the body of a forward), so that the fuzzer reaches those checks with
// bytes of its own making rather than having to invent MIME first.
#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
    if (out.size() % 77 == 76) out += "\r\n";
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::string carried_in_message(unsigned choice, std::string_view rest) {
  static constexpr std::array<std::string_view, 6> names = {"page.html", "scan.svg", "fwd.eml",
                                                             "statement.pdf", "invite.ics", "notes.txt"};
  const std::string head =
      "From: Billing <billing@shop.example>\r\nSubject: Documents\r\n"
      "Content-Type: multipart/mixed; boundary=\"fz\"\r\n\r\n--fz\r\nContent-Type: text/plain\r\n\r\n"
      "Password: 1234\r\n";
  switch (choice % 4) {
    case 0: {
      const std::string_view name = names[(choice / 4) % names.size()];
      return head + "--fz\r\nContent-Type: application/octet-stream; name=\"" + std::string(name) +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(rest) + "\r\n--fz--\r\n";
    }
    case 1:
      return head + "--fz\r\nContent-Type: message/rfc822\r\n\r\n" + std::string(rest) + "\r\n--fz--\r\n";
    case 2:
      return "From: a@b.example\r\nContent-Type: text/html\r\n\r\n<iframe src=\"data:text/html;base64," +
             base64(rest) + "\"></iframe>";
    default:
      return "From: a@b.example\r\nSubject: Fwd: x\r\n\r\n---------- Forwarded message ---------\r\n" +
             std::string(rest);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string raw;
  if (size > 0 && data[0] >= 0xF0)
    raw = carried_in_message(data[0] - 0xF0u, bytes.substr(1));
  else
    raw = std::string(bytes);
  const std::string text = quenbase::text::to_valid_utf8(raw);
  try {
    quenbase::phishing::AnalysisResult result = quenbase::phishing::analyse(text);
    (void)result;
  } catch (const quenbase::phishing::InputError&) {
  }
  return 0;
}
