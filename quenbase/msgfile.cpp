#include "quenbase/msgfile.hpp"

#include "quenbase/msgfile/files.hpp"
#include "quenbase/text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace quenbase::msgfile {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view CFB_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// A file that starts like a mailbox is one when it holds more than one message; only
// its first is kept. Nothing when it holds one message or none.
std::optional<Opened> first_of_mailbox(MboxReader& mailbox) {
  Opened opened{Format::mbox, {}, 0};
  std::string first, other;
  if (mailbox.next(first)) opened.messages = 1;
  while (mailbox.next(other)) ++opened.messages;
  if (opened.messages <= 1) return std::nullopt;
  opened.text = text_of_bytes(first);
  return opened;
}

Opened opened_whole(std::string_view bytes) {
  if (is_outlook(bytes)) return Opened{Format::outlook, outlook_message(bytes), 1};
  return Opened{Format::text, text_of_bytes(bytes), 1};
}

}  // namespace

std::string_view text_view_of_bytes(std::string_view bytes, std::string& repaired) {
  if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
  if (text::is_valid_utf8(bytes)) return bytes;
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
    if (auto opened = first_of_mailbox(mailbox)) return std::move(*opened);
  }
  std::string bytes;
  read_file(path, bytes);
  return opened_whole(bytes);
}

Opened open_bytes(std::string_view bytes) {
  if (bytes.starts_with("From ")) {
    MboxReader mailbox(MboxReader::InMemory{}, bytes);
    if (auto opened = first_of_mailbox(mailbox)) return std::move(*opened);
  }
  return opened_whole(bytes);
}

}  // namespace quenbase::msgfile
