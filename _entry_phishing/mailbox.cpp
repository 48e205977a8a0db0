#include "_entry_phishing/mailbox.hpp"

#include <string_view>

namespace entry_phishing {

namespace msgfile = quenbase::msgfile;

msgfile::Opened open_message_at(const std::string& path, std::size_t index) {
  std::string bytes;
  msgfile::read_file(path, bytes);
  msgfile::Opened opened = msgfile::open_bytes(bytes);
  if (index == 0) return opened;
  if (opened.format != msgfile::Format::mbox || index >= opened.messages)
    throw msgfile::OpenError("it holds no message " + std::to_string(index + 1));
  // The mailbox once more, as open_bytes split it, up to the message asked for.
  msgfile::MboxReader mailbox(std::string_view(bytes), msgfile::MboxReader::InMemory::bytes);
  std::string message;
  for (std::size_t i = 0; i <= index; ++i)
    if (!mailbox.next(message)) throw msgfile::OpenError("it holds no message " + std::to_string(index + 1));
  opened.text = msgfile::text_of_bytes(message);
  return opened;
}

}  // namespace entry_phishing
