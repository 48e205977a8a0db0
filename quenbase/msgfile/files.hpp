// Reading message files from the file system: whole files in one read, the first
// bytes of a file, and the system's reason for a failure in words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quenbase::msgfile {

// The most a message read from a stream (a pipe, standard input, a device, one
// message of a mailbox) may hold: a guard against an endless source such as
// /dev/zero, far above any real message.
inline constexpr std::size_t MAX_STREAM_BYTES = std::size_t{2} << 30;

// The system's words for the error number `err` ("Permission denied").
std::string reason(int err);

// A file descriptor open for reading: `path`, or standard input for "-" (which is
// then not closed). Throws OpenError; a folder gives FolderError.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  // The size of a regular file, as it was when opened; nothing for a pipe, a
  // terminal or a device, whose end is found only by reading.
  std::optional<std::size_t> regular_size() const { return regular_size_; }
  // Up to `size` bytes into `out`; 0 at the end. Throws OpenError.
  std::size_t read_some(char* out, std::size_t size);

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::optional<std::size_t> regular_size_;
};

// Up to `size` first bytes of the file at `path`. Throws OpenError.
std::string read_head(const std::string& path, std::size_t size);

}  // namespace quenbase::msgfile
