#include "quenbase/msgfile/files_p.hpp"
#include "quenbase/text.hpp"

#include "quenbase/msgfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace quenbase::msgfile {

namespace {

// What a path that is no regular file names, in the words of the refusal.
std::string not_a_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  return "not a regular file";
}

[[noreturn]] void too_large(std::size_t size, std::size_t limit) {
  throw OpenError("too large: " + text::size_in_words(size) + " (the limit is " + text::size_in_words(limit) + ")");
}

}  // namespace

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

FolderError::FolderError() : OpenError(reason(EISDIR)) {}

// One open and one fstat on the descriptor it gives: what is checked is what is
// read, even if the path is swapped for something else meanwhile.
InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      const int err = errno;
      // A socket cannot be opened at all ("No such device or address"); say what
      // it is instead. Nothing is read from what this looks at.
      struct stat st {};
      if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw OpenError(not_a_file(st.st_mode));
      throw OpenError(reason(err));
    }
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    if (owned_) ::close(fd_);
    throw OpenError(reason(err));
  }
  if (S_ISREG(st.st_mode)) {
    regular_size_ = static_cast<std::size_t>(st.st_size);
    return;
  }
  if (!owned_) return;
  ::close(fd_);
  if (S_ISDIR(st.st_mode)) throw FolderError();
  throw OpenError(not_a_file(st.st_mode));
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

void read_file(const std::string& path, std::string& bytes, std::size_t limit) {
  InputFile file(path);
  if (const auto regular = file.regular_size()) {
    // A regular file: its size is known, so it is refused before a byte is read
    // when it is too large, and otherwise one read fills it. Resizing without
    // clearing first keeps the old memory and zero-fills only what grows.
    const std::size_t size = *regular;
    if (size > limit) too_large(size, limit);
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
  // Standard input from a pipe or a terminal: read until the end, growing as
  // needed, and stop as soon as it holds more than the limit.
  bytes.clear();
  std::size_t have = 0;
  for (;;) {
    if (bytes.size() - have < (1 << 16)) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1 << 16));
    const std::size_t room = std::min(bytes.size() - have, limit - std::min(limit, have) + 1);
    const std::size_t got = file.read_some(bytes.data() + have, room);
    if (got == 0) break;
    have += got;
    if (have > limit) throw OpenError("too large: more than " + text::size_in_words(limit) + " (the limit)");
  }
  bytes.resize(have);
}

}  // namespace quenbase::msgfile
