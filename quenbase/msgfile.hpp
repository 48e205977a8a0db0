// Saved message files: what a mail program writes when the user saves or exports a
// message. A reader turns such a file into the text that phishing::analyse reads, the
// same text a paste of the raw original would give. Reading happens here and only
// here: the engine itself never opens a file.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenbase::msgfile {

// A file that cannot be read as a message. what() is the reason in words for the
// user, without the path ("No such file or directory", "truncated Outlook message").
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Format { text, outlook, mbox };

// The bytes of a text file (.eml, .txt, anything else) as the engine's text:
// ill-formed UTF-8 becomes U+FFFD and a leading byte-order mark is dropped.
std::string text_of_bytes(std::string_view bytes);

// A message file as the window opens it: the text of its message (for a mailbox,
// of its first message) and how many messages the file holds.
struct Opened {
  Format format = Format::text;
  std::string text;
  std::size_t messages = 1;
};

// Reads the file at `path`, recognising its format by its content, not its name.
// Throws OpenError when the file cannot be read or is a damaged container.
Opened open_message(const std::string& path);

}  // namespace quenbase::msgfile
