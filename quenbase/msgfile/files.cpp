#include "quenbase/msgfile/files.hpp"

#include "quenbase/msgfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quenbase::msgfile {

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

FolderError::FolderError() : OpenError(reason(EISDIR)) {}

// One fstat serves both to refuse a folder and to size the read of a regular file.
InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw OpenError(reason(errno));
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  if (owned_ && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw FolderError();
  }
  if (S_ISREG(st.st_mode)) regular_size_ = static_cast<std::size_t>(st.st_size);
}

InputFile::~InputFile() {
  if (owned_) ::close(fd_);
}

std::size_t InputFile::read_some(char* out, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, out, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw OpenError(reason(errno));
  }
}

std::string read_head(const std::string& path, std::size_t size) {
  InputFile file(path);
  std::string head(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    const std::size_t got = file.read_some(head.data() + have, size - have);
    if (got == 0) break;
    have += got;
  }
  head.resize(have);
  return head;
}

void read_file(const std::string& path, std::string& bytes) {
  InputFile file(path);
  if (const auto regular = file.regular_size()) {
    // A regular file: its size is known, so one read fills it. Resizing without
    // clearing first keeps the old memory and zero-fills only what grows.
    const std::size_t size = *regular;
    bytes.resize(size);
    std::size_t have = 0;
    while (have < size) {
      const std::size_t got = file.read_some(bytes.data() + have, size - have);
      if (got == 0) break;  // the file shrank meanwhile
      have += got;
    }
    bytes.resize(have);
    return;
  }
  // A pipe or a terminal: read until the end, growing as needed.
  bytes.clear();
  std::size_t have = 0;
  for (;;) {
    if (bytes.size() - have < (1 << 16)) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1 << 16));
    const std::size_t got = file.read_some(bytes.data() + have, bytes.size() - have);
    if (got == 0) break;
    have += got;
    if (have > MAX_STREAM_BYTES) throw OpenError("input larger than 2 GB");
  }
  bytes.resize(have);
}

}  // namespace quenbase::msgfile
