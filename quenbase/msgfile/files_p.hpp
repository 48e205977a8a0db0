// Reading message files from the file system: whole files in one read, and the
// system's reason for a failure in words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quenbase::msgfile {

// The system's words for the error number `err` ("Permission denied").
std::string reason(int err);

// A file descriptor open for reading: `path`, or standard input for "-" (which is
// then not closed, and may be a pipe or a terminal: that is what the user gave).
// A named path is opened without blocking (a named pipe with no writer would
// block for ever) and must be a regular file: a folder gives FolderError, a named
// pipe, socket or device an OpenError that says what it is. Throws OpenError.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  // The size of a regular file, as it was when opened; nothing for standard input
  // that is a pipe or a terminal, whose end is found only by reading.
  std::optional<std::size_t> regular_size() const { return regular_size_; }
  // Up to `size` bytes into `out`; 0 at the end. Throws OpenError.
  std::size_t read_some(char* out, std::size_t size);

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::optional<std::size_t> regular_size_;
};

}  // namespace quenbase::msgfile
