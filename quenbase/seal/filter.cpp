#include "quenbase/seal/filter_p.hpp"

#include <seccomp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quenbase::seal {

namespace {

const std::uint32_t REFUSE = SCMP_ACT_ERRNO(EPERM);
// glibc tries clone3 and openat2 first where it uses them at all, and falls back
// to clone and openat on ENOSYS, whose arguments a filter can read (clone3 and
// openat2 take theirs behind a pointer).
const std::uint32_t ABSENT = SCMP_ACT_ERRNO(ENOSYS);
const std::uint32_t KILL = SCMP_ACT_KILL_PROCESS;

// The `__O_TMPFILE` bit alone: O_TMPFILE also carries O_DIRECTORY, which a plain
// read-only open of a folder has too.
constexpr unsigned TMPFILE_BIT = O_TMPFILE & ~O_DIRECTORY;

// Calls newer than the libseccomp of the build machine, by number. Since 5.1 a
// new call has one number on every architecture that uses the common table; this
// table is right for the two this filter is built for.
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "The seal's filters know the system calls of x86-64 and aarch64 only: write this architecture's tables."
#endif
struct Late {
  const char* name;
  int number;
};
constexpr Late LATE[] = {{"fchmodat2", 452},      {"setxattrat", 463},   {"removexattrat", 466},
                         {"open_tree_attr", 467}, {"file_setattr", 469}};

int number_of(const char* name) {
  const int nr = seccomp_syscall_resolve_name(name);
  if (nr != __NR_SCMP_ERROR) return nr;
  const std::uint32_t arch = seccomp_arch_native();
  if (arch != SCMP_ARCH_X86_64 && arch != SCMP_ARCH_AARCH64) return __NR_SCMP_ERROR;
  for (const Late& late : LATE)
    if (std::strcmp(late.name, name) == 0) return late.number;
  return __NR_SCMP_ERROR;
}

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {
    if (!ctx_) failed_ = "libseccomp could not start a filter";
  }
  ~Filter() { seccomp_release(ctx_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Adds `action` for `name` when every comparison holds. A call this
  // architecture does not have needs no rule.
  void rule(std::uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> args = {}) {
    if (!failed_.empty()) return;
    const int nr = number_of(name);
    if (nr == __NR_SCMP_ERROR || nr < 0) return;
    const std::vector<scmp_arg_cmp> cmps(args);
    const int rc = seccomp_rule_add_array(ctx_, action, nr, static_cast<unsigned>(cmps.size()),
                                          cmps.empty() ? nullptr : cmps.data());
    if (rc != 0) failed_ = std::string("the rule for ") + name + " was refused: " + std::strerror(-rc);
  }
  void rules(std::uint32_t action, std::initializer_list<const char*> names) {
    for (const char* name : names) rule(action, name);
  }

  std::string load() {
    if (!failed_.empty()) return failed_;
    // A call made through another architecture's table (int 0x80 on x86-64)
    // would bypass every rule: such calls end the process.
    if (int rc = seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, KILL); rc != 0)
      return std::string("libseccomp: ") + std::strerror(-rc);
    // The calls the filter names are found by a binary search rather than one
    // after the other: openat, which every input costs, is named. The kernel
    // does not run the filter at all for a call it never names.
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

// Opening files: read-only, or (for a report) creating a new file exclusively and
// truncating one for writing; Landlock then keeps those to the report's folder.
void open_rules(Filter& f, const FilterPlan& plan) {
  if (!plan.reads_files) {
    f.rules(REFUSE, {"open", "openat", "openat2", "creat"});
    return;
  }
  f.rule(ABSENT, "openat2");
  f.rule(REFUSE, "creat");
  // open takes its flags second, openat third.
  for (const auto& call : {std::pair{"open", 1u}, std::pair{"openat", 2u}}) {
    const char* name = call.first;
    const unsigned arg = call.second;
    const auto bits = [&f, name, arg](unsigned mask, unsigned value) {
      f.rule(REFUSE, name, {SCMP_CMP32(arg, SCMP_CMP_MASKED_EQ, mask, value)});
    };
    bits(O_RDWR, O_RDWR);
    bits(TMPFILE_BIT, TMPFILE_BIT);
    if (plan.saves) {
      bits(O_CREAT | O_EXCL, O_CREAT);  // only a new file of its own
    } else {
      bits(O_WRONLY, O_WRONLY);
      bits(O_CREAT, O_CREAT);
      bits(O_TRUNC, O_TRUNC);
    }
  }
}

void filesystem_rules(Filter& f, const FilterPlan& plan) {
  open_rules(f, plan);
  f.rules(REFUSE, {"open_by_handle_at", "name_to_handle_at", "mkdir", "mkdirat", "rmdir", "mknod",
                   "mknodat", "link", "linkat", "symlink", "symlinkat", "truncate", "chmod",
                   "fchmodat", "fchmodat2", "chown", "fchown", "lchown", "fchownat", "utime", "utimes",
                   "utimensat", "futimesat", "setxattr", "lsetxattr", "fsetxattr", "removexattr",
                   "lremovexattr", "fremovexattr", "setxattrat", "removexattrat", "file_setattr"});
  if (!plan.saves) f.rules(REFUSE, {"rename", "renameat", "renameat2", "unlink", "unlinkat", "fchmod"});
  // A process with no files to open has no business looking at paths either.
  if (!plan.reads_files)
    f.rules(REFUSE, {"access", "faccessat", "faccessat2", "readlink", "readlinkat", "inotify_add_watch"});
}

void network_rules(Filter& f) {
  f.rules(REFUSE, {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "sendto",
                   "sendmsg", "sendmmsg", "recvfrom", "recvmsg", "recvmmsg"});
}

// Other programs and processes: none is started, traced or signalled.
void process_rules(Filter& f, const FilterPlan& plan) {
  f.rules(KILL, {"execve", "execveat", "process_vm_readv", "process_vm_writev"});
  f.rules(REFUSE, {"fork", "vfork"});
  f.rule(ABSENT, "clone3");
  if (plan.sanitizer_runtime) return;
  f.rule(KILL, "ptrace");
  f.rule(REFUSE, "clone", {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
  // Signals only to this process itself (abort, a thread's own wake-up).
  const auto self = static_cast<scmp_datum_t>(::getpid());
  for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
    f.rule(REFUSE, name, {SCMP_A0_32(SCMP_CMP_NE, self)});
  f.rules(REFUSE, {"tkill", "pidfd_open", "pidfd_getfd", "pidfd_send_signal"});
}

void system_rules(Filter& f) {
  // Mounts and namespaces.
  f.rules(REFUSE, {"mount", "umount2", "unshare", "setns", "chroot", "pivot_root", "fsopen", "fsconfig",
                   "fsmount", "fspick", "move_mount", "open_tree", "open_tree_attr", "mount_setattr"});
  // Kernel interfaces an exploit reaches for, and the machine's settings. io_uring
  // above all: its requests open files and sockets where no filter sees them.
  f.rules(REFUSE, {"io_uring_setup", "io_uring_enter", "io_uring_register", "bpf", "perf_event_open",
                   "userfaultfd", "keyctl", "add_key", "request_key", "kexec_load", "kexec_file_load",
                   "init_module", "finit_module", "delete_module", "reboot", "swapon", "swapoff",
                   "acct", "quotactl", "quotactl_fd", "sethostname", "setdomainname", "settimeofday",
                   "clock_settime", "clock_adjtime", "adjtimex", "iopl", "ioperm", "syslog", "vhangup",
                   "kcmp", "personality", "fanotify_init", "process_madvise", "migrate_pages",
                   "move_pages", "uselib", "lookup_dcookie"});
  // Typing into the terminal the process was started from would run commands
  // outside it. The kernel reads the request as 32 bits.
  for (const unsigned long request : {TIOCSTI, TIOCLINUX})
    f.rule(REFUSE, "ioctl", {SCMP_A1_32(SCMP_CMP_EQ, request)});
}

}  // namespace

std::string load_filter(const FilterPlan& plan) {
  Filter f;
  filesystem_rules(f, plan);
  network_rules(f);
  process_rules(f, plan);
  system_rules(f);
  return f.load();
}

}  // namespace quenbase::seal
