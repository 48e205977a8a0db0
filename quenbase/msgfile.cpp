#include "quenbase/msgfile.hpp"

#include "quenbase/msgfile/files.hpp"
#include "quenbase/text.hpp"

#include <cstdint>
#include <cstring>

namespace quenbase::msgfile {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view CFB_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at `pos` (Unicode's table of well-formed byte
// sequences: no overlong forms, surrogates or values above U+10FFFF), 0 when there
// is none.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t left = s.size() - pos;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && is_continuation(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = at(1);
    const bool ok = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF)
                    : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                 : is_continuation(b1);
    return ok && is_continuation(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = at(1);
    const bool ok = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF)
                    : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                 : is_continuation(b1);
    return ok && is_continuation(at(2)) && is_continuation(at(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Mail is mostly ASCII: step over eight such bytes at a time.
    while (pos + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= s.size()) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string_view text_view_of_bytes(std::string_view bytes, std::string& repaired) {
  if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
  if (is_valid_utf8(bytes)) return bytes;
  repaired = text::to_valid_utf8(bytes);
  return repaired;
}

std::string text_of_bytes(std::string_view bytes) {
  std::string repaired;
  const std::string_view view = text_view_of_bytes(bytes, repaired);
  if (view.data() == repaired.data()) return repaired;
  return std::string(view);
}

bool is_outlook(std::string_view bytes) { return bytes.starts_with(CFB_SIGNATURE); }

std::string message_text(std::string_view bytes) {
  return is_outlook(bytes) ? outlook_message(bytes) : text_of_bytes(bytes);
}

Opened open_message(const std::string& path) {
  const std::string head = read_head(path, 8);
  if (head.starts_with("From ")) {
    // Perhaps a mailbox: stream it, keeping only its first message.
    MboxReader mailbox(path);
    Opened opened{Format::mbox, {}, 0};
    std::string first, other;
    if (mailbox.next(first)) opened.messages = 1;
    while (mailbox.next(other)) ++opened.messages;
    if (opened.messages > 1) {
      opened.text = text_of_bytes(first);
      return opened;
    }
  }
  std::string bytes;
  read_file(path, bytes);
  if (is_outlook(bytes)) return Opened{Format::outlook, outlook_message(bytes), 1};
  return Opened{Format::text, text_of_bytes(bytes), 1};
}

}  // namespace quenbase::msgfile
