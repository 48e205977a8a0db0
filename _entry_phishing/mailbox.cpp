#include "_entry_phishing/mailbox.hpp"

#include <string>

namespace entry_phishing {

namespace msgfile = quenbase::msgfile;

msgfile::Opened open_bytes_at(std::string_view bytes, std::size_t index) {
  msgfile::Opened opened = msgfile::open_bytes(bytes);
  if (index == 0) return opened;
  const std::string none = "it holds no message " + std::to_string(index + 1);
  if (opened.format != msgfile::Format::mbox || index >= opened.messages) throw msgfile::OpenError(none);
  // The mailbox once more, as open_bytes split it, up to the message asked for.
  msgfile::MboxReader mailbox(bytes, msgfile::MboxReader::InMemory::bytes);
  std::string message;
  for (std::size_t i = 0; i <= index; ++i)
    if (!mailbox.next(message)) throw msgfile::OpenError(none);
  opened.text = msgfile::text_of_bytes(message);
  return opened;
}

}  // namespace entry_phishing
