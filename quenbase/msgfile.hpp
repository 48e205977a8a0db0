// Saved message files: what a mail program writes when the user saves or exports a
// message. A reader turns such a file into the text that phishing::analyse reads, the
// same text a paste of the raw original would give. Reading happens here and only
// here: the engine itself never opens a file.
//
// Formats are told apart by content, never by name:
// - an Outlook message is a Compound File Binary container, known by its eight-byte
//   signature D0 CF 11 E0 A1 B1 1A E1;
// - a mailbox (mbox) starts with a "From " separator line and holds at least one
//   more separator: a line that starts with "From " directly after an empty line
//   (every mbox writer ends a message with an empty line; a "From " line inside a
//   header block or a paragraph is no separator). A file with a single separator
//   is one message and is read as text, exactly as before;
// - anything else is a text file (.eml, .txt).
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenbase::msgfile {

// A file that cannot be read as a message. what() is the reason in words for the
// user, without the path ("No such file or directory", "truncated Outlook message").
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The OpenError of a path that names a folder ("Is a directory"), for a caller that
// walks folders: it learns what the path is from the one attempt to read it.
struct FolderError : OpenError {
  FolderError();
};

enum class Format { text, outlook, mbox };

// The bytes of a text file (.eml, .txt, anything else) as the engine's text:
// ill-formed UTF-8 becomes U+FFFD and a leading byte-order mark is dropped.
std::string text_of_bytes(std::string_view bytes);

// The same text without a copy when it can be had: a view into `bytes` when they
// are well-formed UTF-8 (less a leading byte-order mark), else a view into
// `repaired`, which then holds the repaired text.
std::string_view text_view_of_bytes(std::string_view bytes, std::string& repaired);

// True when `bytes` start with the Compound File Binary signature.
bool is_outlook(std::string_view bytes);

// The Internet message rebuilt from the bytes of an Outlook .msg file: its transport
// headers (or headers made from its properties), then a MIME body with the plain
// text, the HTML and one part per attachment (names and types; contents left out).
// Always well-formed UTF-8. Throws OpenError for a damaged container.
std::string outlook_message(std::string_view bytes);

// The message text of a file's bytes: outlook_message for an Outlook file, else
// text_of_bytes. Mailboxes are not split here (see MboxReader).
std::string message_text(std::string_view bytes);

// Reads the whole file at `path` into `bytes` (its old content replaced, its memory
// reused): the size from fstat, then one read. "-" reads standard input. Throws
// OpenError with the system's reason (FolderError for a folder).
void read_file(const std::string& path, std::string& bytes);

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

// The same for a file already read into memory whole, as the window's worker gets
// it: `bytes` are the file's bytes. Throws OpenError for a damaged container.
Opened open_bytes(std::string_view bytes);

// The messages of a mailbox, one after another, read as a stream: memory is bounded
// by the largest message (and its longest line), not by the file. Separator lines
// are those described at the top of this header (and the file's first line when it
// starts with "From "); they are dropped, as is the empty line that ends each
// message. Quoted lines (">From ", ">>From ", …) lose one ">", as mboxrd writes
// them. Text before the first separator counts as a message when it is not empty.
class MboxReader {
 public:
  // Reads the file at `path` ("-" for standard input). Throws OpenError.
  explicit MboxReader(const std::string& path);
  // Reads the mailbox `bytes`, which must outlive the reader.
  struct InMemory {};
  MboxReader(InMemory, std::string_view bytes);
  ~MboxReader();
  MboxReader(const MboxReader&) = delete;
  MboxReader& operator=(const MboxReader&) = delete;

  // The raw bytes of the next message into `message` (its memory reused); false at
  // the end of the mailbox. Throws OpenError when reading fails.
  bool next(std::string& message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenbase::msgfile
