// Saved message files: what a mail program writes when the user saves or exports a
// message. A reader turns such a file into the text that phishing::analyse reads, the
// same text a paste of the raw original would give. Reading happens here and only
// here: the engine itself never opens a file.
//
// Formats are told apart by content, never by name:
// - an Outlook message is a Compound File Binary container, known by its eight-byte
//   signature D0 CF 11 E0 A1 B1 1A E1. A file that starts with six of those eight
//   bytes in place (or, shorter than eight bytes, with at least four of them) is a
//   damaged Outlook message, never text;
// - a mailbox (mbox) starts with a "From " separator line and holds at least one
//   more separator: a line that starts with "From " directly after an empty line
//   (every mbox writer ends a message with an empty line; a "From " line inside a
//   header block or a paragraph is no separator). A file with a single separator
//   is one message and is read as text, exactly as before;
// - anything else is a text file (.eml, .txt): UTF-8, or any 8-bit character set
//   (its ill-formed bytes become U+FFFD), or UTF-16 with its byte-order mark;
// - except what is no message at all, refused with an OpenError that starts with
//   "not a message: ". That is a file of no bytes, and a file whose first 8 KB
//   are binary data, as a picture, an archive or a program is. Binary means both:
//   at least half of those bytes are control bytes or bytes of ill-formed UTF-8,
//   and at least one in sixteen is a control byte. Control bytes are C0 controls
//   other than tab, line feed, vertical tab, form feed, carriage return, shift out,
//   shift in and escape (the last three belong to ISO-2022 text), and DEL.
//   Why both: compressed or encoded data (every picture and archive format but the
//   rawest) is close to random bytes, of which about one in ten is such a control
//   byte and about half ill-formed UTF-8. Real messages carry stray NULs (a
//   few in their headers), and text in a legacy 8-bit or double-byte character set
//   is mostly ill-formed UTF-8, but neither comes near both bounds at once. A file
//   holding only blank space is a message too short to judge, for the analysis to
//   say so. UTF-16 without a byte-order mark is half NULs and so refused.
#pragma once

#include "quenbase/text.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenbase::msgfile {

// A file that cannot be read as a message. what() is the reason in words for the
// user, without the path ("No such file or directory", "damaged Outlook message: its
// directory lies partly past the end of the file (it may have been cut short)").
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The OpenError of a path that names a folder ("Is a directory"), for a caller that
// walks folders: it learns what the path is from the one attempt to read it.
struct FolderError : OpenError {
  FolderError();
};

enum class Format { text, outlook, mbox };

// The most a file may hold unless its reader says otherwise: a guard against an
// endless source such as /dev/zero, far above any real message, and low enough
// that the analysis (up to about 9 bytes of memory per byte of message on the
// worst shapes, plus a rebuilt message for an Outlook file) fits a machine of
// 4 GB. Said in words where it refuses: MAX_FILE_WORDS.
inline constexpr std::size_t MAX_FILE_BYTES = 256'000'000;  // MB of 10^6 bytes, as the words say
inline constexpr const char* MAX_FILE_WORDS = "256 MB";

// The bytes of a text file (.eml, .txt, anything else) as the engine's text:
// ill-formed UTF-8 becomes U+FFFD and a leading byte-order mark is dropped (UTF-16
// with its byte-order mark becomes UTF-8).
std::string text_of_bytes(std::string_view bytes);

// The same text without a copy when it can be had: a view into `bytes` when they
// are well-formed UTF-8 (less a leading byte-order mark), else a view into
// `repaired`, which then holds the repaired text. Checked once here, so the
// analysis need not check it again.
text::Utf8View text_view_of_bytes(std::string_view bytes, std::string& repaired);

// True when `bytes` start with the Compound File Binary signature.
bool is_outlook(std::string_view bytes);

// Throws the OpenError of bytes that are no message (see the top of this header):
// "not a message: …" for an empty or a binary file, "damaged Outlook message: …"
// for a file that starts with most of the Outlook signature. Outlook files
// themselves pass; their container is checked when it is read.
void check_is_message(std::string_view bytes);

// The Internet message rebuilt from the bytes of an Outlook .msg file: its transport
// headers less the fields that describe the old body (or, without transport
// headers, headers made from its properties), with From, To, Cc, Bcc, Subject and
// Date from its properties where the headers lack them, and an appointment's
// place and times as "Where:" and "When:"; then a MIME body with the plain text,
// the HTML and one part per attachment with its content, named by its long file
// name, else its short one, else its display name (where a file name and the
// display name differ, the file name counts: a mail program saves the file by
// it). A picture that the HTML shows by its Content-ID keeps it and is inline;
// an attached message is a message/rfc822 part, three levels deep. A message
// with neither body nor attachment gets one empty text part. An RTF body that
// fails its check gives way to the plain body, and refuses the file only when
// there is none. No line is longer than 998 octets (such text goes
// quoted-printable or base64) and no CR or LF stands alone. 8-bit strings are
// read in the code page that msgfile/mapi_p.hpp's order gives. Always well-formed
// UTF-8. The container is checked whole before it is read (msgfile/cfb_p.hpp);
// throws OpenError "damaged Outlook message: …" for one cut short or damaged.
std::string outlook_message(std::string_view bytes);

// The message text of a whole file's bytes: check_is_message, then
// outlook_message for an Outlook file, else the text of text_view_of_bytes, as a
// view into `bytes` or into `scratch`. Mailboxes are not split here (see
// MboxReader). Throws OpenError.
text::Utf8View message_view(std::string_view bytes, std::string& scratch);
std::string message_text(std::string_view bytes);

// Reads the whole file at `path` into `bytes` (its old content replaced, its memory
// reused). One open that cannot block and one fstat of what it opened: a folder
// gives FolderError; a named pipe, socket or device is refused at once; a regular
// file larger than `limit` bytes is refused before a byte is read, with its size
// in the message; else one read. "-" reads standard input, which may be a pipe
// (read until its end, refused as soon as it holds more than `limit`). Throws
// OpenError with the reason in words.
void read_file(const std::string& path, std::string& bytes, std::size_t limit = MAX_FILE_BYTES);

// Appends `message` to `out` as one message of a mailbox (mboxrd): a "From "
// separator line, the message with each line that starts with ">"s and "From "
// given one more ">", a line break at its end and the empty line that ends it.
// MboxReader reads such a mailbox back to the same messages.
void append_mbox_message(std::string& out, std::string_view message);

// A message file as the window opens it: the text of its message (for a mailbox,
// of its first message) and how many messages the file holds.
struct Opened {
  Format format = Format::text;
  std::string text;
  std::size_t messages = 1;
};

// What open_bytes tells as it goes, for a caller that shows progress: each message
// of a mailbox as it is counted, and the size of what each single long step (the
// reading of an Outlook file, the repair of a text) is about to work on.
struct OpenProgress {
  std::function<void()> counted;
  std::function<void(std::size_t bytes)> step;
};

// The message of a file's bytes, its format recognised by content: a pure function
// of the bytes, which opens nothing. For a mailbox of several messages, the one at
// `index` (from 0); any other file holds its one message at index 0. Throws
// OpenError for bytes that are no message (check_is_message), a damaged Outlook
// container, or an index past the last message.
Opened open_bytes(std::string_view bytes, std::size_t index = 0, const OpenProgress* progress = nullptr);

// read_file, then open_bytes. Throws OpenError.
Opened open_message(const std::string& path, std::size_t limit = MAX_FILE_BYTES);

// The messages of a mailbox, one after another, read as a stream: memory is bounded
// by the largest message (and its longest line), not by the file. Separator lines
// are those described at the top of this header (and the file's first line when it
// starts with "From "); they are dropped, as is the empty line that ends each
// message. Quoted lines (">From ", ">>From ", …) lose one ">", as mboxrd writes
// them. Text before the first separator counts as a message when it is not empty.
class MboxReader {
 public:
  // Reads the file at `path` ("-" for standard input), opened as read_file opens
  // it (with no limit on its size: it is read a message at a time). Throws
  // OpenError.
  explicit MboxReader(const std::string& path);
  // Reads a mailbox already in memory; `bytes` must outlive the reader.
  enum class InMemory { bytes };
  MboxReader(std::string_view bytes, InMemory);
  ~MboxReader();
  MboxReader(const MboxReader&) = delete;
  MboxReader& operator=(const MboxReader&) = delete;

  // The raw bytes of the next message into `message` (its memory reused); false at
  // the end of the mailbox. Throws OpenError when reading fails, and at the first
  // call for a file that starts as no mailbox can: an Outlook file, or what
  // check_is_message refuses (an empty file is an empty mailbox).
  bool next(std::string& message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenbase::msgfile
