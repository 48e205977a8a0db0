// The seal, tried from inside: a sealed process attempts what a fault in the
// parser could attempt (write a file, reach the network, run a program, touch
// another process) and must be refused, while what the analysis needs (reading,
// threads, memory, JIT code, its pipes) keeps working.
//
// The library's sealed profile is tried in forked children of this program, with
// and without Landlock (phishing-scan's sealed part is tried through its probe
// build in test_scan_sealed.cpp). Everything here is skipped, with the kernel's
// reason, only where seccomp is missing.
#include "quenbase/seal.hpp"
#include "quenbase/seal_p.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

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
struct TempFolder : test_support::TempFolder {
  TempFolder() : test_support::TempFolder("sealed test") {}
};

void write_file(const fs::path& p, const string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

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


struct Sealer {
  const char* name;
  seal::Outcome (*seal_self)();
};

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
  int or_signal = 0;  // another signal that ends it where the kernel lacks what the deed asks for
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

// --- the sealed profile (the code that works on message bytes) ----------------------

namespace {

// The whole seal, and its seccomp filter as a kernel without Landlock gets it.
const Sealer PROFILE[] = {{"seal_worker", seal::seal_worker},
                          {"without Landlock", seal::seal_worker_without_landlock}};

// The test process, as the sealed child's parent, learnt before the child seals
// itself: the routes that act on another process act on this one, and with the
// values it already has, so that a route the seal failed to close changes nothing.
struct Parent {
  pid_t pid = ::getpid();
  rlimit core{};
  cpu_set_t cpus{};
  int nice = 0;
  int policy = SCHED_OTHER;
  long ioprio = 0;
  int pidfd = -1;
  int pipe[2] = {-1, -1};  // the child holds both ends too

  Parent() {
    ::getrlimit(RLIMIT_CORE, &core);
    ::sched_getaffinity(0, sizeof cpus, &cpus);
    nice = ::getpriority(PRIO_PROCESS, 0);
    policy = ::sched_getscheduler(0);
    ioprio = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (::pipe(pipe) != 0) pipe[0] = pipe[1] = -1;
  }
  ~Parent() {
    for (const int fd : {pidfd, pipe[0], pipe[1]})
      if (fd >= 0) ::close(fd);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  static constexpr int IOPRIO_WHO_PROCESS = 1;
};

// One route out of the sealed process, tried with arguments that would work
// without the seal.
struct Route {
  string what;
  std::function<int()> run;
  bool relaxed_for_sanitizers = false;  // let through in the AddressSanitizer build (see quenbase/seal.cpp)
};

// System calls newer than the build machine's headers, by the number they have on
// x86-64 and aarch64 alike.
long newer_call(long number) { return ::syscall(number, 0, 0, 0, 0, 0); }

// The routes outlive this function: each keeps copies of the locals it uses.
std::vector<Route> routes_out(const Parent& parent, const TempFolder& dir) {
  const pid_t up = parent.pid;
  const int fd = parent.pipe[0];
  const string kept = (dir / "kept").string();
  const string environ_of = "/proc/" + std::to_string(up) + "/environ", mem_of = "/proc/" + std::to_string(up) + "/mem";
  constexpr key_t KEY = 0x51454e44;  // no such SysV object: without the seal, ENOENT
  return {
      // Limiting, starving, pinning or signalling another process (the parent here).
      {"prlimit64 of the parent, read", [=] { rlimit r{}; return outcome_of(::prlimit(up, RLIMIT_NOFILE, nullptr, &r)); }},
      {"prlimit64 of the parent, set", [=, &parent, &dir] { return outcome_of(::prlimit(up, RLIMIT_CORE, &parent.core, nullptr)); }},
      {"sched_setaffinity of the parent", [=, &parent, &dir] { return outcome_of(::sched_setaffinity(up, sizeof parent.cpus, &parent.cpus)); }},
      {"sched_getaffinity of the parent", [=] { cpu_set_t c; return outcome_of(::sched_getaffinity(up, sizeof c, &c)); }},
      {"setpriority of the parent", [=, &parent, &dir] { return outcome_of(::setpriority(PRIO_PROCESS, up, parent.nice)); }},
      {"sched_setscheduler of the parent", [=, &parent, &dir] {
         const sched_param p{};
         return outcome_of(::sched_setscheduler(up, parent.policy, &p));
       }},
      {"ioprio_set of the parent", [=, &parent, &dir] {
         return outcome_of(::syscall(SYS_ioprio_set, Parent::IOPRIO_WHO_PROCESS, up, parent.ioprio));
       }},
      {"kill the parent", [=] { return outcome_of(::kill(up, 0)); }, true},
      {"kill every process", [] { return outcome_of(::kill(-1, 0)); }, true},
      {"tgkill the parent", [=] { return outcome_of(::syscall(SYS_tgkill, up, up, 0)); }, true},
      {"tkill the parent", [=] { return outcome_of(::syscall(SYS_tkill, up, 0)); }, true},
      {"pidfd_open the parent", [=] { return outcome_of(::syscall(SYS_pidfd_open, up, 0)); }},
      {"pidfd_send_signal", [=, &parent, &dir] { return outcome_of(::syscall(SYS_pidfd_send_signal, parent.pidfd, 0, nullptr, 0)); }},
      {"pidfd_getfd", [=, &parent, &dir] { return outcome_of(::syscall(SYS_pidfd_getfd, parent.pidfd, 0, 0)); }},
      // Another process's memory, shared or its own.
      {"SysV shm IPC_INFO", [] { shminfo info{}; return outcome_of(::shmctl(0, IPC_INFO, reinterpret_cast<shmid_ds*>(&info))); }},
      {"SysV shmget", [] { return outcome_of(::shmget(KEY, 0, 0)); }},
      {"SysV shmat", [] { return outcome_of(reinterpret_cast<long>(::shmat(0, nullptr, SHM_RDONLY))); }},
      {"SysV msgget", [] { return outcome_of(::msgget(KEY, 0)); }},
      {"SysV semget", [] { return outcome_of(::semget(KEY, 0, 0)); }},
      {"POSIX mq_open", [] { return outcome_of(::mq_open("/quendry-sealed-test", O_RDONLY)); }},
      {"open /proc/PPID/environ", [=] { return outcome_of(::open(environ_of.c_str(), O_RDONLY | O_CLOEXEC)); }, true},
      {"open /proc/PPID/mem", [=] { return outcome_of(::open(mem_of.c_str(), O_RDONLY | O_CLOEXEC)); }, true},
      // A held descriptor made to signal someone, or mapped.
      {"F_SETOWN", [=] { return outcome_of(::fcntl(fd, F_SETOWN, up)); }},
      {"F_SETOWN_EX", [=] {
         const f_owner_ex owner{F_OWNER_PID, up};
         return outcome_of(::fcntl(fd, F_SETOWN_EX, &owner));
       }},
      {"F_SETSIG", [=] { return outcome_of(::fcntl(fd, F_SETSIG, SIGKILL)); }},
      {"F_SETFL O_ASYNC", [=] { return outcome_of(::fcntl(fd, F_SETFL, O_ASYNC)); }},
      {"ioctl", [=] { int n = 0; return outcome_of(::ioctl(fd, FIONREAD, &n)); }},
      {"mmap of a descriptor", [=] {
         void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
         return p == MAP_FAILED ? errno : 0;
       }},
      // Paths, each call that names one, and the filesystem.
      {"open a file for reading", [] { return outcome_of(::open("/etc/hostname", O_RDONLY | O_CLOEXEC)); }, true},
      {"open a file of ours", [=] { return outcome_of(::open(kept.c_str(), O_RDONLY | O_CLOEXEC)); }, true},
      {"open a folder", [=, &parent, &dir] { return outcome_of(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)); }, true},
#ifdef SYS_open
      {"raw open", [] { return outcome_of(::syscall(SYS_open, "/etc/hostname", O_RDONLY, 0)); }, true},
      {"creat", [=, &parent, &dir] { return outcome_of(::syscall(SYS_creat, (dir / "new").c_str(), 0600)); }},
#endif
      {"openat2", [] {
         struct { std::uint64_t flags, mode, resolve; } how{O_RDONLY, 0, 0};
         return outcome_of(::syscall(SYS_openat2, AT_FDCWD, "/etc/hostname", &how, sizeof how));
       }},
      {"create a file", [=, &parent, &dir] { return outcome_of(::open((dir / "new").c_str(), O_WRONLY | O_CREAT, 0600)); }},
      {"rename", [=] { return outcome_of(::rename(kept.c_str(), (kept + "-moved").c_str())); }},
      {"unlink", [=] { return outcome_of(::unlink(kept.c_str())); }},
      {"mkdir", [=, &parent, &dir] { return outcome_of(::mkdir((dir / "sub").c_str(), 0700)); }},
      {"stat", [] { struct stat st{}; return outcome_of(::stat("/etc/passwd", &st)); }, true},
      {"newfstatat of a path, AT_EMPTY_PATH", [] {
         struct stat st{};
         return outcome_of(::syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &st, AT_EMPTY_PATH));
       }, true},
      {"statx", [] { struct statx st{}; return outcome_of(::statx(AT_FDCWD, "/etc/passwd", 0, STATX_BASIC_STATS, &st)); }},
      {"access", [] { return outcome_of(::access("/etc/passwd", F_OK)); }},
      {"faccessat2", [] { return outcome_of(::syscall(SYS_faccessat2, AT_FDCWD, "/etc/passwd", F_OK, 0)); }},
      {"readlink", [] { char b[64]; return outcome_of(::readlink("/proc/self/exe", b, sizeof b)); }, true},
      {"listxattr", [] { return outcome_of(::listxattr("/etc/passwd", nullptr, 0)); }},
      {"getxattr", [] { char b[64]; return outcome_of(::getxattr("/etc/passwd", "user.x", b, sizeof b)); }},
      {"chdir", [] { return outcome_of(::chdir("/")); }},
      {"getcwd", [] { char b[PATH_MAX]; return ::getcwd(b, sizeof b) ? 0 : errno; }},
      // The network, other programs, namespaces and the kernel's bigger interfaces.
      {"socket AF_INET", [] { return outcome_of(::socket(AF_INET, SOCK_STREAM, 0)); }},
      {"socket AF_UNIX", [] { return outcome_of(::socket(AF_UNIX, SOCK_STREAM, 0)); }},
      {"socketpair", [] { int sv[2]; return outcome_of(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv)); }},
      {"fork", [] {
         const pid_t pid = ::fork();
         if (pid == 0) ::_exit(0);
         if (pid > 0) ::waitpid(pid, nullptr, 0);
         return outcome_of(pid);
       }, true},
      {"clone3", [] { return outcome_of(::syscall(SYS_clone3, nullptr, 0)); }},
      {"unshare", [] { return outcome_of(::unshare(CLONE_NEWUSER)); }},
      {"io_uring_setup", [] { char params[120] = {}; return outcome_of(::syscall(SYS_io_uring_setup, 1, params)); }},
      {"userfaultfd", [] { return outcome_of(::syscall(SYS_userfaultfd, 1 /* UFFD_USER_MODE_ONLY */)); }},
      {"memfd_create", [] { return outcome_of(::syscall(SYS_memfd_create, "x", 0)); }},
      {"memfd_secret", [] { return outcome_of(newer_call(447)); }},
      {"cachestat", [] { return outcome_of(newer_call(451)); }},
      {"statmount", [] { return outcome_of(newer_call(457)); }},
      {"listmount", [] { return outcome_of(newer_call(458)); }},
      {"lsm_get_self_attr", [] { return outcome_of(newer_call(459)); }},
      {"lsm_set_self_attr", [] { return outcome_of(newer_call(460)); }},
      {"lsm_list_modules", [] { return outcome_of(newer_call(461)); }},
  };
}

// What the seal's refusals look like: EPERM from the filter, EACCES from Landlock,
// ENOSYS where glibc falls back on it.
bool refused_by_the_profile(int err) { return err == EPERM || err == EACCES || err == ENOSYS; }

// The calls that end the sealed process.
std::vector<Deadly> deadly_for_the_profile() {
  std::vector<Deadly> deadly = DEADLY;
  deadly.push_back({"process_vm_writev", [] {
                      char here[8] = {}, there[8] = {};
                      iovec local{here, sizeof here}, remote{there, sizeof there};
                      ::process_vm_writev(::getppid(), &local, 1, &remote, 1, 0);
                    }, false});
#if defined(__x86_64__)
  // The x32 and the i386 tables, where no rule of the x86-64 filter would apply.
  deadly.push_back({"x32 getpid", [] { ::syscall(0x40000000 | SYS_getpid); }, false});
  // A kernel without i386 emulation refuses int 0x80 itself, with SIGSEGV.
  deadly.push_back({"int 0x80 getpid", [] {
                      long nr = 20;  // getpid in the i386 table
                      asm volatile("int $0x80" : "+a"(nr) : : "memory");
                    }, false, SIGSEGV});
#endif
  return deadly;
}

}  // namespace

TEST(Sealed, TheProfileClosesEveryRouteOut) {
  TempFolder dir;
  write_file(dir / "kept", "x");
  const Parent parent;
  ASSERT_GE(parent.pipe[0], 0);
  const std::vector<Route> routes = routes_out(parent, dir);
  std::vector<Attempt> attempts;
  for (const Route& r : routes) attempts.push_back({r.what, r.run});
  for (const Sealer& sealer : PROFILE) {
    const Seen seen = attempts_in_child(sealer.seal_self, attempts);
    if (seen.not_sealed()) GTEST_SKIP() << seen.sealed;
    ASSERT_EQ(seen.errnos.size(), routes.size()) << sealer.name << ": the pipes stopped working";
    for (std::size_t i = 0; i < routes.size(); ++i) {
      if (FOR_SANITIZERS && routes[i].relaxed_for_sanitizers) continue;
      EXPECT_TRUE(refused_by_the_profile(seen.errnos[i]))
          << sealer.name << ", " << routes[i].what << ": " << std::strerror(seen.errnos[i]);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<string>{"kept"}) << sealer.name;
  }
}

TEST(Sealed, TheProfileKeepsWhatTheAnalysisNeeds) {
  const Parent parent;
  ASSERT_GE(parent.pipe[0], 0);
  const int in = parent.pipe[0], out = parent.pipe[1];
  const std::vector<Attempt> works = {
      {"threads, started and joined", [] {
         std::vector<int> ran(4, EAGAIN);
         std::vector<std::thread> threads;
         for (int& r : ran) threads.emplace_back([&r] { r = std::vector<char>(1 << 20, 'x').back() == 'x' ? 0 : EIO; });
         for (std::thread& t : threads) t.join();
         return *std::max_element(ran.begin(), ran.end());
       }},
      // What the sanitizer runtimes ask for each new thread.
      {"a thread's own attributes", [] {
         int err = EAGAIN;
         std::thread([&err] {
           pthread_attr_t attr;
           err = ::pthread_getattr_np(::pthread_self(), &attr);
           if (err == 0) ::pthread_attr_destroy(&attr);
         }).join();
         return err;
       }},
      {"the PCRE2 JIT", [] {
         int code_err = 0;
         PCRE2_SIZE at = 0;
         pcre2_code* code = ::pcre2_compile(reinterpret_cast<PCRE2_SPTR>("ver[i1]fy\\s+your"), PCRE2_ZERO_TERMINATED,
                                            0, &code_err, &at, nullptr);
         if (!code) return EINVAL;
         int err = ::pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0 ? 0 : ENOMEM;
         pcre2_match_data* match = ::pcre2_match_data_create_from_pattern(code, nullptr);
         const std::string_view text = "Please verify  your account";
         if (err == 0 && ::pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match,
                                           nullptr) != 1)
           err = EIO;
         ::pcre2_match_data_free(match);
         ::pcre2_code_free(code);
         return err;
       }},
      {"a large block, grown and freed", [] {
         constexpr std::size_t MB = std::size_t{1} << 20;
         char* p = static_cast<char*>(std::malloc(64 * MB));
         if (!p) return ENOMEM;
         std::memset(p, 'x', 64 * MB);
         char* q = static_cast<char*>(std::realloc(p, 256 * MB));
         if (!q) {
           std::free(p);
           return ENOMEM;
         }
         q[256 * MB - 1] = 'y';
         const int err = q[64 * MB - 1] == 'x' ? 0 : EIO;
         std::free(q);
         return err;
       }},
      {"stdio and poll on a held pipe", [=] {
         FILE* f = ::fdopen(out, "w");
         if (!f || std::fprintf(f, "%s", "result") != 6 || std::fflush(f) != 0) return EIO;
         pollfd ready{in, POLLIN, 0};
         if (::poll(&ready, 1, -1) != 1) return errno;
         char back[6];
         return ::read(in, back, sizeof back) == 6 && std::memcmp(back, "result", 6) == 0 ? 0 : EIO;
       }},
      {"the clock, a sleep and random bytes", [] {
         timespec now{};
         const timespec nap{0, 1000};
         char bytes[16];
         if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0 || ::nanosleep(&nap, nullptr) != 0) return errno;
         return ::getrandom(bytes, sizeof bytes, 0) == sizeof bytes ? 0 : errno;
       }},
      {"its own limits and CPUs", [] {
         rlimit r{};
         cpu_set_t cpus;
         if (::getrlimit(RLIMIT_STACK, &r) != 0 || ::prlimit(::getpid(), RLIMIT_NOFILE, nullptr, &r) != 0) return errno;
         if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || ::sched_getaffinity(::getpid(), sizeof cpus, &cpus) != 0)
           return errno;
         return std::thread::hardware_concurrency() >= 1 ? 0 : EIO;
       }},
  };
  for (const Sealer& sealer : PROFILE) {
    const Seen seen = attempts_in_child(sealer.seal_self, works);
    if (seen.not_sealed()) GTEST_SKIP() << seen.sealed;
    ASSERT_EQ(seen.errnos.size(), works.size()) << sealer.name << ": the pipes stopped working";
    for (std::size_t i = 0; i < works.size(); ++i)
      EXPECT_EQ(seen.errnos[i], 0) << sealer.name << ", " << works[i].what << ": " << std::strerror(seen.errnos[i]);
  }
}

TEST(Sealed, TheProfileEndsAProcessThatRunsAProgramOrReachesIntoAnother) {
  for (const Sealer& sealer : PROFILE) {
    for (const Deadly& d : deadly_for_the_profile()) {
      if (FOR_SANITIZERS && d.traced) continue;
      const int end = end_of_child(sealer.seal_self, d.deed);
      if (end == 100) GTEST_SKIP() << "not sealed on this kernel";
      EXPECT_TRUE(end == -SIGSYS || (d.or_signal != 0 && end == -d.or_signal))
          << sealer.name << ", " << d.what << ": ended with " << end;
    }
    // abort() on itself still ends the process as abort does, for a crash report.
    EXPECT_EQ(end_of_child(sealer.seal_self, [] { std::abort(); }), -SIGABRT) << sealer.name;
  }
}
