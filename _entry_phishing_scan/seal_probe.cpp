/*
 * Takes one probe request out of the command line and later tries it with plain system calls,
 * printing the outcome on standard error. take_probe has to run before ordinary option parsing,
 * and try_after_seal once the seal is in place. Each attempt returns 0 or an errno value; read_one
 * and connect_to also set `step` before each call, so that report can name where they were
 * refused.
 */
#include "_entry_phishing_scan/seal_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace phishing_scan {

namespace {

void report(const std::string& what, const char* step, int err) {
  if (err == 0) std::fprintf(stderr, "probe %s: allowed\n", what.c_str());
  else std::fprintf(stderr, "probe %s: refused at %s: %s\n", what.c_str(), step, std::strerror(err));
}

int create(const std::string& path) {
  // O_EXCL makes the open fail with EEXIST when the path is already there. The file is not removed
  // afterwards, so a repeated probe needs a fresh name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int err = ::write(fd, "x", 1) == 1 ? 0 : errno;
  ::close(fd);
  return err;
}

int read_one(const std::string& path, const char*& step) {
  step = "open";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  step = "read";
  char byte;
  // Reading 0 bytes counts as success, so an empty file is reported as allowed. The errno is saved
  // before close can change it.
  const int err = ::read(fd, &byte, 1) >= 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int connect_to(const std::string& port, const char*& step) {
  step = "socket";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  step = "connect";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int err = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int run_true() {
  char name[] = "true";
  char* const args[] = {name, nullptr};
  char* const env[] = {nullptr};
  ::execve("/bin/true", args, env);
  // Reached only when execve fails, since success replaces the process.
  return errno;
}

}  // namespace

std::optional<std::string> take_probe(int& argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--probe") continue;
    std::string what = argv[i + 1];
    // The null that ends argv moves down as well: with argc 4 and the option at 1, argv[4] lands
    // in argv[2] and argc becomes 2.
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return what;
  }
  return std::nullopt;
}

void try_after_seal(const std::string& what) {
  const std::string_view w = what;
  const auto value = std::string(w.substr(w.find('=') == std::string_view::npos ? w.size() : w.find('=') + 1));
  const char* step = "open";
  int err = EINVAL;
  if (w.starts_with("create=")) err = create(value);
  else if (w.starts_with("read=")) err = read_one(value, step);
  else if (w.starts_with("connect=")) err = connect_to(value, step);
  else if (w == "exec") step = "exec", err = run_true();
  else return (void)std::fprintf(stderr, "probe %s: unknown\n", what.c_str());
  report(what, step, err);
}

}  // namespace phishing_scan
