// The mailbox reader: lines come from a buffer refilled from the file, so only the
// message being assembled (and at most one line beyond it) is ever in memory.
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/files_p.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace quenbase::msgfile {

namespace {

constexpr std::size_t CHUNK = 1 << 20;

bool is_empty_line(std::string_view line) { return line == "\n" || line == "\r\n" || line == "\r"; }

// ">From ", ">>From ", …: a line that mboxrd quoted because it would read as a separator.
bool is_quoted_from(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return i > 0 && line.substr(i).starts_with("From ");
}

// The empty line that ends each message in a mailbox belongs to the mailbox.
void drop_closing_empty_line(std::string& message) {
  if (message == "\n" || message == "\r\n") message.clear();
  else if (message.ends_with("\r\n\r\n")) message.resize(message.size() - 2);
  else if (message.ends_with("\n\n")) message.resize(message.size() - 1);
}

bool has_content(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

}  // namespace

struct MboxReader::Impl {
  explicit Impl(const std::string& path) : file(std::in_place, path), buffer(CHUNK) { data = buffer.data(); }
  // A mailbox in memory is its own buffer, read to its end from the start.
  explicit Impl(std::string_view bytes) : data(bytes.data()), end(bytes.size()), eof(true) {}

  // The next line with its line break (the last line may have none); empty at the
  // end of the file. Valid until the next call.
  std::string_view next_line() {
    for (;;) {
      const char* start = data + begin;
      if (const void* nl = std::memchr(start, '\n', end - begin)) {
        const std::size_t len = static_cast<const char*>(nl) - start + 1;
        begin += len;
        return {start, len};
      }
      if (eof) {
        const std::string_view rest(start, end - begin);
        begin = end;
        return rest;
      }
      fill();
    }
  }

  // Moves the unread bytes to the front and reads more; a line longer than the
  // buffer makes it grow.
  void fill() {
    if (end - begin > MAX_FILE_BYTES) throw OpenError(std::string("a line longer than ") + MAX_FILE_WORDS);
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (buffer.size() - end < CHUNK / 2) {
      buffer.resize(std::max(buffer.size() * 2, CHUNK));
      data = buffer.data();
    }
    const std::size_t got = file->read_some(buffer.data() + end, buffer.size() - end);
    if (got == 0) eof = true;
    end += got;
  }

  std::optional<InputFile> file;  // none for a mailbox in memory
  std::vector<char> buffer;
  const char* data = nullptr;  // the bytes read so far: `buffer`, or the mailbox in memory
  std::size_t begin = 0, end = 0;
  bool eof = false;
  bool after_empty_line = true;  // the file's first line may be a separator
  bool separator_read = false;   // a separator opened the message next() returns
  bool checked = false;          // the start of the file was checked to be a mailbox

  // A mailbox is text: the first 8 KB of the file must be no Outlook file and no
  // binary data (as check_is_message has it). An empty file is an empty mailbox.
  void check_start() {
    checked = true;
    constexpr std::size_t SAMPLE = 8192;
    while (!eof && end - begin < SAMPLE) fill();
    const std::string_view start(data + begin, std::min(end - begin, SAMPLE));
    if (start.empty()) return;
    if (is_outlook(start)) throw OpenError("an Outlook message, not a mailbox");
    check_is_message(start);
  }
};

MboxReader::MboxReader(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}
MboxReader::MboxReader(std::string_view bytes, InMemory) : impl_(std::make_unique<Impl>(bytes)) {}
MboxReader::~MboxReader() = default;

bool MboxReader::next(std::string& message) {
  Impl& in = *impl_;
  message.clear();
  if (!in.checked) in.check_start();
  bool started = in.separator_read;
  in.separator_read = false;
  for (std::string_view line; !(line = in.next_line()).empty();) {
    const bool separator = in.after_empty_line && line.starts_with("From ");
    in.after_empty_line = is_empty_line(line);
    if (separator) {
      if (started || has_content(message)) {
        in.separator_read = true;
        drop_closing_empty_line(message);
        return true;
      }
      message.clear();  // only blank lines stood before the first separator
      started = true;
      continue;
    }
    if (is_quoted_from(line)) line.remove_prefix(1);
    if (message.size() + line.size() > MAX_FILE_BYTES) throw OpenError(std::string("a message larger than ") + MAX_FILE_WORDS);
    message.append(line);
  }
  if (!started && !has_content(message)) return false;
  drop_closing_empty_line(message);
  return true;
}

void append_mbox_message(std::string& out, std::string_view message) {
  out += "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n";
  for (std::size_t pos = 0; pos < message.size();) {
    std::size_t end = message.find('\n', pos);
    end = end == std::string_view::npos ? message.size() : end + 1;
    const std::string_view line = message.substr(pos, end - pos);
    if (line.starts_with("From ") || is_quoted_from(line)) out += '>';
    out.append(line);
    pos = end;
  }
  if (!message.empty() && !message.ends_with('\n')) out += '\n';
  out += '\n';
}

}  // namespace quenbase::msgfile
