#include "_entry_phishing_scan/seal_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace phishing_scan {

namespace {

std::string report(const std::string& what, const char* step, int err) {
  if (err == 0) return "probe " + what + ": allowed\n";
  return "probe " + what + ": refused at " + step + ": " + std::strerror(err) + "\n";
}

int write_new(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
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

std::vector<std::string> take_probes(int& argc, char** argv) {
  std::vector<std::string> probes;
  for (int i = 1; i + 1 < argc;) {
    if (std::string_view(argv[i]) != "--probe") {
      ++i;
      continue;
    }
    probes.emplace_back(argv[i + 1]);
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
  }
  return probes;
}

std::optional<long> take_time_limit(int& argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--time-limit-ms") continue;
    const long ms = std::strtol(argv[i + 1], nullptr, 10);
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return ms;
  }
  return std::nullopt;
}

std::string try_after_seal(const std::string& what) {
  const std::string_view w = what;
  const auto value = std::string(w.substr(w.find('=') == std::string_view::npos ? w.size() : w.find('=') + 1));
  const char* step = "open";
  int err = EINVAL;
  if (w.starts_with("create=")) err = write_new(value, O_WRONLY | O_CREAT | O_EXCL);
  else if (w.starts_with("append=")) err = write_new(value, O_WRONLY | O_APPEND);
  else if (w.starts_with("rename=")) step = "rename", err = ::rename(value.c_str(), (value + ".moved").c_str()) == 0 ? 0 : errno;
  else if (w.starts_with("unlink=")) step = "unlink", err = ::unlink(value.c_str()) == 0 ? 0 : errno;
  else if (w.starts_with("read=")) err = read_one(value, step);
  else if (w.starts_with("connect=")) err = connect_to(value, step);
  else if (w == "exec") step = "exec", err = run_true();
  else return "probe " + what + ": unknown\n";
  return report(what, step, err);
}

namespace {

constexpr std::string_view FAULT_MARK = "QUENDRY-TEST-FAULT:";

// What follows the marker, or nothing.
std::string_view planted(std::string_view bytes) {
  const auto at = bytes.find(FAULT_MARK);
  return at == std::string_view::npos ? std::string_view() : bytes.substr(at + FAULT_MARK.size());
}

}  // namespace

bool answers_the_next(std::string_view bytes) { return planted(bytes).starts_with("forestall"); }

void spring_fault(std::string_view bytes) {
  const std::string_view kind = planted(bytes);
  if (kind.empty()) return;
  if (kind.starts_with("segfault")) {
    // The kernel's own end, also where a sanitizer's handler would turn it into an exit.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (kind.starts_with("abort")) std::abort();
  if (kind.starts_with("garble")) {
    // A frame that claims more than any reply could be, as a part that lies would.
    (void)!::write(STDOUT_FILENO, "\xff\xff\xff\xff\xff\xff\xff\x0f", 8);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (kind.starts_with("hang"))
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  if (kind.starts_with("hog")) {
    // Under the sealed part's memory limit this fails long before the end; a build
    // without the limit (the sanitizers') fails as if it had.
    std::vector<std::unique_ptr<char[]>> taken;
    for (int i = 0; i < 160; ++i) {
      taken.emplace_back(new char[std::size_t{64} << 20]);
      taken.back()[0] = 1;
    }
    throw std::bad_alloc();
  }
}

}  // namespace phishing_scan
