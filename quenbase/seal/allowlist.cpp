#include "quenbase/seal/allowlist_p.hpp"

#include <seccomp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace quenbase::seal {

namespace {

// Each architecture names its calls in its own table (libseccomp resolves the
// names for the running one), and they differ: aarch64 has only the *at calls and
// ppoll, x86-64 keeps open, stat, poll and the like beside them. Whatever a table
// does not grant is refused on either, so the refusals are the same on both; the
// list is written for each architecture it is known to be right for.
#if defined(__x86_64__)
// poll, which glibc's poll() calls here (aarch64 has only ppoll, granted on both).
constexpr std::array<const char*, 1> GRANTED_HERE = {"poll"};
// The sanitizer runtimes call open, readlink and getdents where the architecture
// has them, the *at calls elsewhere.
constexpr const char* OPEN_HERE = "open";
constexpr std::array<const char*, 2> SANITIZERS_HERE = {"readlink", "getdents"};
#elif defined(__aarch64__)
constexpr std::array<const char*, 0> GRANTED_HERE = {};
constexpr const char* OPEN_HERE = nullptr;
constexpr std::array<const char*, 0> SANITIZERS_HERE = {};
#else
#error "The seal's allowlist knows the system calls of x86-64 and aarch64 only: write this architecture's table."
#endif

const std::uint32_t ALLOW = SCMP_ACT_ALLOW;
const std::uint32_t REFUSE = SCMP_ACT_ERRNO(EPERM);
// For calls that glibc (or a sanitizer runtime) tries and gets along without when
// the kernel does not have them.
const std::uint32_t ABSENT = SCMP_ACT_ERRNO(ENOSYS);
const std::uint32_t KILL = SCMP_ACT_KILL_PROCESS;

// The namespace flags, which a thread of its own never asks for.
constexpr unsigned NEW_NAMESPACES =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

class Allowlist {
 public:
  Allowlist() : ctx_(seccomp_init(REFUSE)) {
    if (!ctx_) failed_ = "libseccomp could not start a filter";
  }
  ~Allowlist() { seccomp_release(ctx_); }
  Allowlist(const Allowlist&) = delete;
  Allowlist& operator=(const Allowlist&) = delete;

  // `action` for `name` when every comparison holds. A name this architecture's
  // libseccomp does not know is an error, never a rule quietly left out.
  void rule(std::uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> args = {}) {
    if (!failed_.empty()) return;
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR || nr < 0) {
      failed_ = std::string("libseccomp does not know the call ") + name + " on this architecture";
      return;
    }
    const std::vector<scmp_arg_cmp> cmps(args);
    const int rc = seccomp_rule_add_array(ctx_, action, nr, static_cast<unsigned>(cmps.size()),
                                          cmps.empty() ? nullptr : cmps.data());
    if (rc != 0) failed_ = std::string("the rule for ") + name + " was refused: " + std::strerror(-rc);
  }
  void rules(std::uint32_t action, std::initializer_list<const char*> names) {
    for (const char* name : names) rule(action, name);
  }
  template <std::size_t N>
  void rules(std::uint32_t action, const std::array<const char*, N>& names) {
    for (const char* name : names) rule(action, name);
  }

  std::string load() {
    if (!failed_.empty()) return failed_;
    // A call made through another architecture's table (int 0x80, or the x32
    // numbers, on x86-64) would bypass every rule: such calls end the process.
    if (int rc = seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, KILL); rc != 0)
      return std::string("libseccomp: ") + std::strerror(-rc);
    if (int rc = seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_OPTIMIZE, 2); rc != 0)
      return std::string("libseccomp: ") + std::strerror(-rc);
    if (int rc = seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0)
      return std::string("libseccomp: ") + std::strerror(-rc);
    if (int rc = seccomp_load(ctx_); rc != 0)
      return std::string("the kernel refused the filter: ") + std::strerror(-rc);
    return "";
  }

 private:
  scmp_filter_ctx ctx_;
  std::string failed_;
};

// The descriptors it was handed, and nothing that opens another. pread serves a
// descriptor of a file handed in; ppoll waits on several pipes.
void descriptor_rules(Allowlist& f) {
  f.rules(ALLOW, {"read", "write", "readv", "writev", "pread64", "close", "ppoll"});
  f.rules(ALLOW, GRANTED_HERE);
  // What fdopen() asks, and the non-blocking flag. Not the owner or the signal of a
  // descriptor, nor O_ASYNC: with those a descriptor signals any process of the user.
  for (const int query : {F_GETFD, F_GETFL})
    f.rule(ALLOW, "fcntl", {SCMP_A1_32(SCMP_CMP_EQ, static_cast<scmp_datum_t>(query))});
  f.rule(ALLOW, "fcntl", {SCMP_A1_32(SCMP_CMP_EQ, F_SETFL), SCMP_A2_32(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)});
}

// Memory without a file behind it: malloc's heap and large blocks, thread stacks,
// and the PCRE2 JIT's code, which it maps readable, writable and executable.
void memory_rules(Allowlist& f) {
  f.rule(ALLOW, "mmap", {SCMP_A3_32(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS)});
  f.rules(ALLOW, {"munmap", "mremap", "mprotect", "madvise", "brk"});
}

// Threads of its own, waiting for each other, the clock, random bytes, and the
// way out. glibc tries clone3 first and falls back to clone on ENOSYS; clone's
// flags, unlike clone3's, are an argument the filter can read.
void thread_rules(Allowlist& f, bool sanitizer_runtime) {
  f.rule(ABSENT, "clone3");
  // LeakSanitizer's tracer is a clone without CLONE_THREAD.
  const scmp_datum_t checked = sanitizer_runtime ? NEW_NAMESPACES : CLONE_THREAD | NEW_NAMESPACES;
  const scmp_datum_t thread = sanitizer_runtime ? 0 : CLONE_THREAD;
  f.rule(ALLOW, "clone", {SCMP_A0_32(SCMP_CMP_MASKED_EQ, checked, thread)});
  f.rules(ALLOW, {"futex", "set_robust_list", "rseq", "sched_yield", "exit", "exit_group"});
  // The vDSO answers the clocks without a call, except where the kernel's clock
  // source cannot be read from user space; a sleep cut by a stop and a continue
  // goes on through restart_syscall.
  f.rules(ALLOW, {"clock_gettime", "gettimeofday", "clock_nanosleep", "nanosleep", "restart_syscall", "getrandom"});
  f.rules(ALLOW, {"rt_sigprocmask", "rt_sigaction", "sigaltstack", "rt_sigreturn"});
}

// Calls that name a process name only this one. abort() signals the calling
// thread with tgkill(getpid(), gettid(), SIGABRT); the kernel refuses a thread id
// that is not of the named process.
void self_rules(Allowlist& f, bool sanitizer_runtime) {
  const auto self = static_cast<scmp_datum_t>(::getpid());
  f.rules(ALLOW, {"getpid", "gettid"});
  // Limits: glibc reads its own stack limit when a thread asks for its attributes.
  for (const scmp_datum_t pid : {scmp_datum_t{0}, self}) {
    f.rule(ALLOW, "prlimit64", {SCMP_A0_32(SCMP_CMP_EQ, pid)});
    // The CPUs it may run on (std::thread::hardware_concurrency).
    f.rule(ALLOW, "sched_getaffinity", {SCMP_A0_32(SCMP_CMP_EQ, pid)});
  }
  // Any other process or thread: pthread_getattr_np(), which the sanitizer runtimes
  // call for each new thread, asks by thread id and takes ENOSYS as "no affinity".
  f.rule(ABSENT, "sched_getaffinity", {SCMP_A0_32(SCMP_CMP_NE, 0)});
  if (sanitizer_runtime) {
    f.rules(ALLOW, {"kill", "tgkill", "tkill"});
    return;
  }
  f.rule(ALLOW, "tgkill", {SCMP_A0_32(SCMP_CMP_EQ, self)});
}

// Nothing but an exploit runs a program or reads another process's memory: these
// end the process rather than fail.
void deadly_rules(Allowlist& f, bool sanitizer_runtime) {
  f.rules(KILL, {"execve", "execveat", "process_vm_readv", "process_vm_writev"});
  if (!sanitizer_runtime) f.rule(KILL, "ptrace");
}

// The AddressSanitizer build. LeakSanitizer at exit: its tracer (a clone sharing
// the memory) stops each thread with ptrace and reads its registers, while the
// process waits for it; both read /proc/self (the thread list, the memory map),
// which Landlock keeps them to. UndefinedBehaviorSanitizer tells whether memory
// is readable by writing it into a pipe of its own, and its reports ask whether
// standard error is a terminal.
void sanitizer_rules(Allowlist& f) {
  f.rules(ALLOW, {"ptrace", "wait4", "prctl", "getppid", "getdents64", "lseek", "fstat", "newfstatat",
                  "readlinkat", "pipe2"});
  f.rules(ALLOW, SANITIZERS_HERE);
  f.rule(ALLOW, "ioctl", {SCMP_A1_32(SCMP_CMP_EQ, TCGETS)});
  constexpr unsigned NOT_READ_ONLY = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
  f.rule(ALLOW, "openat", {SCMP_A2_32(SCMP_CMP_MASKED_EQ, NOT_READ_ONLY, 0)});
  if (OPEN_HERE) f.rule(ALLOW, OPEN_HERE, {SCMP_A1_32(SCMP_CMP_MASKED_EQ, NOT_READ_ONLY, 0)});
}

}  // namespace

std::string load_allowlist(bool sanitizer_runtime) {
  Allowlist f;
  descriptor_rules(f);
  memory_rules(f);
  thread_rules(f, sanitizer_runtime);
  self_rules(f, sanitizer_runtime);
  deadly_rules(f, sanitizer_runtime);
  if (sanitizer_runtime) sanitizer_rules(f);
  return f.load();
}

}  // namespace quenbase::seal
