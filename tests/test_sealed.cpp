// The seal, tried from inside: a sealed process attempts what a fault in the
// parser could attempt (write a file, reach the network, run a program, touch
// another process) and must be refused, while what the analysis needs (reading,
// threads, memory, JIT code, its pipes) keeps working.
//
// The library's two profiles are tried in forked children of this program; the
// program phishing-scan through phishing-scan-probe, a test build of it that
// tries one such thing right after sealing. Everything here is skipped, with the
// kernel's reason, only where seccomp is missing.
#include "quenbase/seal.hpp"
#include "quenbase/seal/filter_p.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace seal = quenbase::seal;
using std::string;

namespace {

#ifdef QUENBASE_SEAL_FOR_SANITIZERS
constexpr bool FOR_SANITIZERS = true;  // the AddressSanitizer build: see quenbase/seal.cpp
#else
constexpr bool FOR_SANITIZERS = false;
#endif

// A fresh folder per test, whose name has a space in it as users' folders do.
class TempFolder {
 public:
  TempFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("sealed test " + std::to_string(::getpid()) + " " + test->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return string(std::istreambuf_iterator<char>(in), {});
}

std::set<string> names_in(const fs::path& folder) {
  std::set<string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// 0 when a call succeeded, else its errno.
int outcome_of(long rc) { return rc >= 0 ? 0 : errno; }

// One thing a sealed process tries; returns 0 or the errno it failed with.
struct Attempt {
  string what;
  std::function<int()> run;
};

// What a child saw: the seal's own description, then one errno per attempt.
struct Seen {
  string sealed;  // describe() of the child's outcome
  std::vector<int> errnos;
  bool not_sealed() const { return sealed.starts_with("not sealed"); }
};

// Forks; the child seals itself with `seal_self`, makes every attempt and writes
// what it saw into a pipe, which the worker profile must leave usable. The parent
// first sends one byte down another pipe, so reading a pipe is proven too.
Seen attempts_in_child(const std::function<seal::Outcome()>& seal_self, const std::vector<Attempt>& attempts) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return {"pipe failed", {}};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    const string line = seal::describe(seal_self()) + "\n";
    char go = 0;
    if (::read(to_child[0], &go, 1) != 1 || go != '!') ::_exit(3);
    string report = line;
    for (const Attempt& a : attempts) report += std::to_string(a.run()) + "\n";
    const char* p = report.data();
    for (std::size_t left = report.size(); left > 0;) {
      const ssize_t n = ::write(from_child[1], p, left);
      if (n <= 0) ::_exit(4);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  (void)!::write(to_child[1], "!", 1);
  ::close(to_child[1]);
  string got;
  char buf[512];
  for (ssize_t n; (n = ::read(from_child[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Seen seen;
  std::istringstream lines(got);
  std::getline(lines, seen.sealed);
  for (string l; std::getline(lines, l);) seen.errnos.push_back(std::stoi(l));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the sealed child did not finish its attempts (status " << status << ")";
  return seen;
}

// How a child that seals itself and then does `deed` ended: its exit code, or the
// signal that ended it (as a negative number). 100 means the seal was not taken.
int end_of_child(const std::function<seal::Outcome()>& seal_self, const std::function<void()>& deed) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!seal_self().seccomp) ::_exit(100);
    deed();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

bool refused(int err) { return err == EPERM || err == EACCES; }

seal::Outcome reader() { return seal::seal_reader(std::nullopt); }

// The seccomp filter alone, as a kernel without Landlock gets it.
seal::Outcome filter_only(const seal::FilterPlan& plan) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return {.seccomp = false, .landlock_abi = 0, .reason = "no_new_privs"};
  const string why = seal::load_filter(plan);
  return {.seccomp = why.empty(), .landlock_abi = 0, .reason = why};
}
seal::Outcome reader_filter() { return filter_only({.reads_files = true, .saves = false, .sanitizer_runtime = FOR_SANITIZERS}); }

struct Sealer {
  const char* name;
  seal::Outcome (*seal_self)();
};
// The whole seal, and its filter without Landlock: each must hold on its own.
const Sealer READERS[] = {{"seal_reader", reader}, {"filter alone", reader_filter}};

void exec_true() {
  char name[] = "true";
  char* const args[] = {name, nullptr};
  ::execve("/bin/true", args, nullptr);
}

// The calls that must end a sealed process rather than fail: nothing but an
// exploit makes them.
struct Deadly {
  const char* what;
  std::function<void()> deed;
  bool traced;  // ptrace, which sanitizer builds let through
};
const std::vector<Deadly> DEADLY = {
    {"execve", exec_true, false},
    {"execveat", [] {
       char name[] = "true";
       char* const args[] = {name, nullptr};
       ::syscall(SYS_execveat, AT_FDCWD, "/bin/true", args, nullptr, 0);
     }, false},
    {"ptrace", [] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }, true},
    {"process_vm_readv", [] {
       char here[8] = {}, there[8] = {};
       iovec local{here, sizeof here}, remote{there, sizeof there};
       ::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0);
     }, false},
};

}  // namespace

// --- the reader's profile (phishing-scan) -----------------------------------------

TEST(Sealed, ReaderRefusesEveryWayOfChangingFiles) {
  TempFolder dir;
  const string kept = (dir / "kept.eml").string(), other = (dir / "other").string();
  write_file(kept, "From: a@b.example\n\nkept\n");
  const auto open_with = [&](int flags) { return [=] { return outcome_of(::open(kept.c_str(), flags | O_CLOEXEC, 0600)); }; };
  const string fresh = (dir / "fresh").string();
  const std::vector<Attempt> attempts = {
      {"open O_WRONLY", open_with(O_WRONLY)},
      {"open O_RDWR", open_with(O_RDWR)},
      {"open O_WRONLY|O_APPEND", open_with(O_WRONLY | O_APPEND)},
      {"open O_RDONLY|O_TRUNC", open_with(O_RDONLY | O_TRUNC)},
      {"open O_RDONLY|O_CREAT (new)", [&] { return outcome_of(::open(fresh.c_str(), O_RDONLY | O_CREAT, 0600)); }},
      {"open O_WRONLY|O_CREAT|O_EXCL (new)", [&] { return outcome_of(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)); }},
      {"open O_TMPFILE", [&] { return outcome_of(::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600)); }},
#ifdef SYS_open
      {"raw open O_WRONLY", [&] { return outcome_of(::syscall(SYS_open, kept.c_str(), O_WRONLY, 0)); }},
      {"creat", [&] { return outcome_of(::syscall(SYS_creat, fresh.c_str(), 0600)); }},
#endif
      {"rename", [&] { return outcome_of(::rename(kept.c_str(), other.c_str())); }},
      {"link", [&] { return outcome_of(::link(kept.c_str(), other.c_str())); }},
      {"symlink", [&] { return outcome_of(::symlink(kept.c_str(), other.c_str())); }},
      {"unlink", [&] { return outcome_of(::unlink(kept.c_str())); }},
      {"mkdir", [&] { return outcome_of(::mkdir(other.c_str(), 0700)); }},
      {"mknod fifo", [&] { return outcome_of(::mkfifo(other.c_str(), 0600)); }},
      {"truncate", [&] { return outcome_of(::truncate(kept.c_str(), 0)); }},
      {"chmod", [&] { return outcome_of(::chmod(kept.c_str(), 0777)); }},
      {"chown", [&] { return outcome_of(::chown(kept.c_str(), ::getuid(), ::getgid())); }},
      {"utimensat", [&] { return outcome_of(::utimensat(AT_FDCWD, kept.c_str(), nullptr, 0)); }},
  };
  for (const Sealer& sealer : READERS) {
    const Seen seen = attempts_in_child(sealer.seal_self, attempts);
    if (seen.not_sealed()) GTEST_SKIP() << seen.sealed;
    ASSERT_EQ(seen.errnos.size(), attempts.size());
    for (std::size_t i = 0; i < attempts.size(); ++i)
      EXPECT_TRUE(refused(seen.errnos[i])) << sealer.name << ", " << attempts[i].what << ": "
                                           << std::strerror(seen.errnos[i]);
    EXPECT_EQ(names_in(dir.path()), std::set<string>{"kept.eml"}) << sealer.name;
    EXPECT_EQ(read_file(kept), "From: a@b.example\n\nkept\n") << sealer.name;
  }
}

TEST(Sealed, ReaderReadsRunsThreadsAndJitButReachesNoOne) {
  TempFolder dir;
  const string kept = (dir / "kept.eml").string();
  write_file(kept, "bytes");
  const std::vector<Attempt> works = {
      {"open and read", [&] {
         const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
         char buf[8];
         const int err = fd < 0 ? errno : ::read(fd, buf, sizeof buf) == 5 ? 0 : EIO;
         if (fd >= 0) ::close(fd);
         return err;
       }},
      {"fstat", [&] { struct stat st {}; return outcome_of(::stat(kept.c_str(), &st)); }},
      {"list a folder", [&] {
         DIR* d = ::opendir(dir.path().c_str());
         if (!d) return errno;
         int found = ENOENT;
         while (const dirent* e = ::readdir(d)) if (std::strcmp(e->d_name, "kept.eml") == 0) found = 0;
         ::closedir(d);
         return found;
       }},
      {"start and join a thread", [] {
         int ran = EAGAIN;
         std::thread([&] { ran = 0; }).join();
         return ran;
       }},
      {"executable memory", [] {
         void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (p == MAP_FAILED) return errno;
         const int err = outcome_of(::mprotect(p, 4096, PROT_READ | PROT_EXEC));
         ::munmap(p, 4096);
         return err;
       }},
      {"signal itself", [] { return outcome_of(::kill(::getpid(), 0)); }},
  };
  const std::vector<Attempt> refused_ones = {
      {"socket", [] { const int fd = ::socket(AF_INET, SOCK_STREAM, 0); return outcome_of(fd); }},
      {"socketpair", [] { int sv[2]; return outcome_of(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv)); }},
      {"fork", [] {
         const pid_t pid = ::fork();
         if (pid == 0) ::_exit(0);
         if (pid > 0) ::waitpid(pid, nullptr, 0);
         return outcome_of(pid);
       }},
      {"signal the parent", [] { return outcome_of(::kill(::getppid(), 0)); }},
      {"unshare", [] { return outcome_of(::unshare(CLONE_NEWUSER)); }},
      {"io_uring_setup", [] {
         char params[120] = {};
         return outcome_of(::syscall(SYS_io_uring_setup, 1, params));
       }},
  };
  std::vector<Attempt> all = works;
  all.insert(all.end(), refused_ones.begin(), refused_ones.end());
  for (const Sealer& sealer : READERS) {
    const Seen seen = attempts_in_child(sealer.seal_self, all);
    if (seen.not_sealed()) GTEST_SKIP() << seen.sealed;
    ASSERT_EQ(seen.errnos.size(), all.size());
    for (std::size_t i = 0; i < works.size(); ++i)
      EXPECT_EQ(seen.errnos[i], 0) << sealer.name << ", " << works[i].what << ": " << std::strerror(seen.errnos[i]);
    for (std::size_t i = works.size(); i < all.size(); ++i) {
      if (FOR_SANITIZERS && (all[i].what == "fork" || all[i].what == "signal the parent")) continue;
      EXPECT_TRUE(refused(seen.errnos[i])) << sealer.name << ", " << all[i].what << ": "
                                           << std::strerror(seen.errnos[i]);
    }
  }
}

TEST(Sealed, ReaderEndsOnExecAndTracing) {
  for (const Sealer& sealer : READERS) {
    for (const Deadly& d : DEADLY) {
      if (FOR_SANITIZERS && d.traced) continue;
      const int end = end_of_child(sealer.seal_self, d.deed);
      if (end == 100) GTEST_SKIP() << "not sealed on this kernel";
      EXPECT_EQ(end, -SIGSYS) << sealer.name << ", " << d.what;
    }
  }
}

TEST(Sealed, ReaderWithAFolderWritesThereAndNowhereElse) {
  TempFolder dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  const string out = (dir / "out").string(), elsewhere = (dir / "elsewhere").string();
  const auto writable = [&] { return seal::seal_reader(out); };
  const auto create = [](const string& path) {
    return [=] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return errno;
      const int err = ::write(fd, "new", 3) == 3 ? 0 : errno;
      ::close(fd);
      return err;
    };
  };
  // What saving a report does: a new file, renamed over the report's name.
  const std::vector<Attempt> in_folder = {
      {"create in the folder", create(out + "/.tmp")},
      {"rename within the folder", [=] { return outcome_of(::rename((out + "/.tmp").c_str(), (out + "/r.pdf").c_str())); }},
      {"create another", create(out + "/.tmp2")},
      {"remove it", [=] { return outcome_of(::unlink((out + "/.tmp2").c_str())); }},
  };
  const std::vector<Attempt> beyond = {
      {"create elsewhere", create(elsewhere + "/x")},
      {"rename out of the folder", [=] { return outcome_of(::rename((out + "/r.pdf").c_str(), (elsewhere + "/r.pdf").c_str())); }},
      {"open in the folder for reading and writing", [=] { return outcome_of(::open((out + "/r.pdf").c_str(), O_RDWR)); }},
      {"create in the folder, not exclusively", [=] { return outcome_of(::open((out + "/y").c_str(), O_WRONLY | O_CREAT, 0600)); }},
  };
  std::vector<Attempt> all = in_folder;
  all.insert(all.end(), beyond.begin(), beyond.end());
  const Seen seen = attempts_in_child(writable, all);
  if (seen.not_sealed()) GTEST_SKIP() << seen.sealed;
  ASSERT_EQ(seen.errnos.size(), all.size());
  for (std::size_t i = 0; i < in_folder.size(); ++i)
    EXPECT_EQ(seen.errnos[i], 0) << all[i].what << ": " << std::strerror(seen.errnos[i]);
  // Only Landlock knows paths; the filter alone lets an exclusive create through anywhere.
  const bool landlock = seen.sealed.find("landlock") != string::npos;
  for (std::size_t i = in_folder.size(); i < all.size(); ++i) {
    if (!landlock && (all[i].what == "create elsewhere" || all[i].what == "rename out of the folder")) continue;
    EXPECT_TRUE(refused(seen.errnos[i]) || (all[i].what.starts_with("rename") && seen.errnos[i] == EXDEV))
        << all[i].what << ": " << std::strerror(seen.errnos[i]);
  }
  EXPECT_EQ(names_in(dir / "out"), std::set<string>{"r.pdf"});
  EXPECT_EQ(read_file(dir / "out" / "r.pdf"), "new");
  EXPECT_TRUE(names_in(dir / "elsewhere").empty());
}

// --- the worker's profile (the window's analysis process) --------------------------

TEST(Sealed, WorkerReachesNoFileAndNoSocketButKeepsItsPipes) {
  TempFolder dir;
  const string kept = (dir / "kept").string();
  write_file(kept, "x");
  // The pipes of attempts_in_child carry the request byte and this report.
  const std::vector<Attempt> attempts = {
      {"read /etc/hostname", [] { return outcome_of(::open("/etc/hostname", O_RDONLY | O_CLOEXEC)); }},
      {"read a file of ours", [&] { return outcome_of(::open(kept.c_str(), O_RDONLY | O_CLOEXEC)); }},
      {"list a folder", [&] { return outcome_of(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)); }},
#ifdef SYS_open
      {"raw open", [] { return outcome_of(::syscall(SYS_open, "/etc/hostname", O_RDONLY, 0)); }},
#endif
      {"openat2", [] {
         struct { std::uint64_t flags, mode, resolve; } how{O_RDONLY, 0, 0};
         return outcome_of(::syscall(SYS_openat2, AT_FDCWD, "/etc/hostname", &how, sizeof how));
       }},
      {"create", [&] { return outcome_of(::open((dir / "new").c_str(), O_WRONLY | O_CREAT, 0600)); }},
      {"rename", [&] { return outcome_of(::rename(kept.c_str(), (dir / "moved").c_str())); }},
      {"unlink", [&] { return outcome_of(::unlink(kept.c_str())); }},
      {"mkdir", [&] { return outcome_of(::mkdir((dir / "sub").c_str(), 0700)); }},
      {"socket", [] { return outcome_of(::socket(AF_INET, SOCK_STREAM, 0)); }},
      {"socketpair", [] { int sv[2]; return outcome_of(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv)); }},
  };
  const Sealer workers[] = {{"seal_worker", seal::seal_worker}, {"filter alone", [] {
    return filter_only({.reads_files = FOR_SANITIZERS, .saves = false, .sanitizer_runtime = FOR_SANITIZERS});
  }}};
  for (const Sealer& sealer : workers) {
    const Seen seen = attempts_in_child(sealer.seal_self, attempts);
    if (seen.not_sealed()) GTEST_SKIP() << seen.sealed;
    ASSERT_EQ(seen.errnos.size(), attempts.size()) << "the pipes stopped working";
    const bool landlock = seen.sealed.find("landlock") != string::npos;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      // The AddressSanitizer build lets the worker open files read-only, for the runtime's
      // look at /proc; Landlock still keeps it from everything else.
      const bool reads = attempts[i].what.starts_with("read") || attempts[i].what == "list a folder" ||
                         attempts[i].what.starts_with("raw open");
      if (FOR_SANITIZERS && reads && !landlock) continue;
      const bool absent_is_refused = attempts[i].what == "openat2" && FOR_SANITIZERS;
      EXPECT_TRUE(refused(seen.errnos[i]) || (absent_is_refused && seen.errnos[i] == ENOSYS))
          << sealer.name << ", " << attempts[i].what << ": " << std::strerror(seen.errnos[i]);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<string>{"kept"}) << sealer.name;
  }
}

TEST(Sealed, WorkerEndsOnExecAndTracing) {
  for (const Deadly& d : DEADLY) {
    if (FOR_SANITIZERS && d.traced) continue;
    const int end = end_of_child(seal::seal_worker, d.deed);
    if (end == 100) GTEST_SKIP() << "not sealed on this kernel";
    EXPECT_EQ(end, -SIGSYS) << d.what;
  }
}

// --- phishing-scan itself ----------------------------------------------------------

namespace {

using test_support::Ran;

// Runs `program` with `args`, standard input from the file `input` or nothing.
Ran run(const char* program, std::vector<string> args, const std::optional<fs::path>& input = std::nullopt) {
  args.insert(args.begin(), program);
  return test_support::run(args, {.stdin_file = input ? input->string() : string(), .err_into_out = false, .env = {}});
}

const string MESSAGE =
    "From: Pay <a@paypal-login.xyz>\nSubject: Your account\n\nPlease read this message carefully.\n";

// The second line of --version: how this kernel sealed the program.
string seal_line() {
  const Ran v = run(PHISHING_SCAN, {"--version"});
  const auto nl = v.out.find('\n');
  return nl == string::npos ? string() : v.out.substr(nl + 1, v.out.find('\n', nl + 1) - nl - 1);
}

// A listening TCP socket on 127.0.0.1 that a refused connect never reaches.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  bool was_reached() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1, port_ = 0;
};

}  // namespace

TEST(Sealed, ScanSaysHowItIsSealed) {
  const string line = seal_line();
  if (line.starts_with("not sealed: ")) GTEST_SKIP() << line;
  EXPECT_TRUE(line == "sealed: seccomp" || line.starts_with("sealed: seccomp, landlock ABI ")) << line;
}

TEST(Sealed, ScanRefusesToWriteConnectOrRunAProgramButAnalyses) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  const string input = (dir / "m.eml").string(), planted = (dir / "planted").string();
  write_file(input, MESSAGE);
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const string connect = "connect=" + std::to_string(listener.port());

  struct Case {
    string probe, refused_at;
  };
  for (const Case& c : {Case{"create=" + planted, "open"}, Case{connect, "socket"},
                        Case{"read=" + input, ""}}) {
    const Ran r = run(PHISHING_SCAN_PROBE, {"--probe", c.probe, "--json", input});
    EXPECT_EQ(r.status, 0) << c.probe << "\n" << r.err;
    if (c.refused_at.empty()) EXPECT_NE(r.err.find("probe " + c.probe + ": allowed"), string::npos) << r.err;
    else EXPECT_NE(r.err.find("probe " + c.probe + ": refused at " + c.refused_at), string::npos) << r.err;
    // The analysis itself goes on: the input is read and its verdict printed.
    EXPECT_NE(r.out.find("\"verdict\":\"Suspicious\""), string::npos) << c.probe << ": " << r.out;
  }
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_FALSE(listener.was_reached());

  const Ran exec = run(PHISHING_SCAN_PROBE, {"--probe", "exec", input});
  EXPECT_EQ(exec.signal, SIGSYS) << exec.err;
  EXPECT_EQ(exec.err.find("probe exec"), string::npos) << "execve returned: " << exec.err;
}

TEST(Sealed, ScanReadsFoldersAndStandardInputWithManyJobs) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  fs::create_directories(dir / "box" / "sub");
  for (int i = 0; i < 12; ++i)
    write_file(dir / "box" / (i % 2 ? "sub" : "") / ("m" + std::to_string(i) + ".eml"),
               MESSAGE + "Message number " + std::to_string(i) + " of the folder.\n");
  const std::vector<string> args = {"--json", (dir / "box").string(), "-"};
  write_file(dir / "stdin.eml", MESSAGE);
  const Ran one = run(PHISHING_SCAN, {"-j", "1", args[0], args[1], args[2]}, dir / "stdin.eml");
  const Ran many = run(PHISHING_SCAN, {"-j", "4", args[0], args[1], args[2]}, dir / "stdin.eml");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 13);
  EXPECT_EQ(many.out, one.out);
}

TEST(Sealed, ScanWritesTheReportInItsFolderOnly) {
  TempFolder dir;
  const string line = seal_line();
  if (line.starts_with("not sealed")) GTEST_SKIP() << line;
  fs::create_directories(dir / "reports");
  fs::create_directories(dir / "elsewhere");
  const string input = (dir / "m.eml").string(), report = (dir / "reports" / "r.pdf").string();
  write_file(input, MESSAGE);
  write_file(report, "an older report");  // replaced by a rename, as saving does

  const string beside = (dir / "reports" / "beside").string(), away = (dir / "elsewhere" / "x").string();
  Ran r = run(PHISHING_SCAN_PROBE, {"--probe", "create=" + beside, "--pdf", report, input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(": allowed"), string::npos) << r.err;
  EXPECT_TRUE(read_file(report).starts_with("%PDF-")) << "the report was not written";
  fs::remove(beside);
  EXPECT_EQ(names_in(dir / "reports"), std::set<string>{"r.pdf"}) << "a temporary file was left";

  // A report named through a link is saved beside the file the link points to,
  // so that folder is the writable one, not the link's.
  fs::create_directories(dir / "linked");
  write_file(dir / "linked" / "real.pdf", "an older report");
  fs::create_symlink(dir / "linked" / "real.pdf", dir / "reports" / "link.pdf");
  r = run(PHISHING_SCAN, {"--pdf", (dir / "reports" / "link.pdf").string(), input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "linked" / "real.pdf").starts_with("%PDF-"));
  EXPECT_TRUE(fs::is_symlink(dir / "reports" / "link.pdf"));
  fs::remove(dir / "reports" / "link.pdf");

  r = run(PHISHING_SCAN_PROBE, {"--probe", "create=" + away, "--pdf", report, input});
  ASSERT_EQ(r.status, 0) << r.err;
  if (line.find("landlock") == string::npos) {
    GTEST_SKIP() << "without Landlock the filter cannot tell one folder from another: " << line;
  }
  EXPECT_NE(r.err.find(": refused at open"), string::npos) << r.err;
  EXPECT_TRUE(names_in(dir / "elsewhere").empty());
}

// Every thread of a running phishing-scan is sealed, those started after the seal
// as well as the one that took it. It is looked at while it waits for standard
// input, with several jobs at work on a folder.
TEST(Sealed, EveryThreadOfTheScanIsSealed) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  fs::create_directories(dir / "box");
  for (int i = 0; i < 4; ++i) write_file(dir / "box" / ("m" + std::to_string(i) + ".eml"), MESSAGE);
  write_file(dir / "one.eml", MESSAGE);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const string folder = (dir / "box").string(), file = (dir / "one.eml").string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char* const argv[] = {const_cast<char*>(PHISHING_SCAN), const_cast<char*>("-j"), const_cast<char*>("4"),
                          const_cast<char*>("-"), const_cast<char*>(folder.c_str()), const_cast<char*>(file.c_str()),
                          nullptr};
    ::execv(PHISHING_SCAN, argv);
    ::_exit(121);
  }
  ::close(in[0]);
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  // Waits until the jobs are running (more than one thread), while the program
  // itself waits for the standard input this test holds open.
  std::size_t threads = 0;
  for (int tries = 0; tries < 2000 && threads < 2; ++tries) {
    threads = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      ++threads;
    if (threads < 2) ::usleep(5000);
  }
  EXPECT_GE(threads, 2u);
  for (const auto& task : fs::directory_iterator(tasks)) {
    const string status = read_file(task.path() / "status");
    EXPECT_NE(status.find("\nSeccomp:\t2\n"), string::npos) << task.path();
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), string::npos) << task.path();
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
}
