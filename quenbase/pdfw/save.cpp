// Writing a finished file so that a failure never leaves a half-written one.
//
// The bytes go to a fresh file in the target's own folder (so the rename stays on
// one file system and is atomic), are flushed to the disk, and only then does the
// new file take the target's name. A full disk, a killed process or a power cut
// leaves either the earlier file or the complete new one.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quenbase/pdfw.hpp"
#include "quenbase/pdfw/format_p.hpp"

namespace quenbase::pdfw {

namespace {

namespace fs = std::filesystem;

// The error as the caller sees it: "<path>: <the system's message>".
[[noreturn]] void fail(int err, const std::string& path) {
  throw std::system_error(err, std::generic_category(), path);
}

// Writing "over" a symbolic link replaces the file it points at, as opening the
// link for writing would; the link itself stays. A dangling link is replaced.
fs::path resolve_target(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path real = fs::canonical(path, ec);
    if (!ec) return real;
  }
  return fs::path(path);
}

// Creates a new, empty file beside `target`, with the mode that a plain create
// would give (0666 less the umask). Returns its descriptor and sets `tmp`.
int create_temporary(const fs::path& target, const std::string& path, std::string& tmp) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const auto stamp = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".pdfw-";
    _put_int(name, static_cast<long long>(::getpid()));
    name += '-';
    _put_int(name, static_cast<long long>((stamp + attempt * 7919ULL) % 1000000007ULL));
    name += ".tmp";
    tmp = (folder / name).string();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) fail(errno, path);
  }
  fail(EEXIST, path);
}

// Returns 0, or the errno of the first failing write.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Fills the temporary file, closes it and renames it over the target. Returns 0,
// or the errno of the step that failed; the descriptor is closed either way.
int fill_and_replace(int fd, std::string_view bytes, const std::string& tmp,
                     const fs::path& target) {
  // A file that is replaced keeps its permissions, as it would if it were
  // overwritten in place.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  int err = write_all(fd, bytes);
  // Flushing first makes a full disk show up here rather than after the rename;
  // file systems that cannot sync (EINVAL) have nothing to flush.
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  return err;
}

// Makes the rename itself durable; a folder that cannot be synced loses nothing.
void sync_folder(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A device or a pipe cannot be replaced by a rename without destroying it (saving
// "over" /dev/null would swap the device for a plain file); such a target is
// opened and written to like any program's output.
void write_in_place(const fs::path& target, const std::string& path, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) fail(errno, path);
  int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) fail(err, path);
}

}  // namespace

std::string folder_saved_into(const std::string& path) {
  const fs::path folder = resolve_target(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

void save_file(const std::string& path, std::string_view bytes) { _write_atomically(path, bytes); }

void _write_atomically(const std::string& path, std::string_view bytes) {
  const fs::path target = resolve_target(path);
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                         !S_ISDIR(st.st_mode)) {
    write_in_place(target, path, bytes);
    return;
  }
  // A rename would replace even a write-protected file; refuse it as opening the
  // file for writing would.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) fail(errno, path);
  std::string tmp;
  const int fd = create_temporary(target, path, tmp);
  if (const int err = fill_and_replace(fd, bytes, tmp, target); err != 0) {
    ::unlink(tmp.c_str());
    fail(err, path);
  }
  sync_folder(target);
}

}  // namespace quenbase::pdfw
