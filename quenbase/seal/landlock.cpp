#include "landlock_p.hpp"

#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quenbase::seal {

namespace {

// The access rights by the ABI that introduced them. The build machine's
// <linux/landlock.h> may know only the first few, so the later ones are spelt out.
constexpr std::uint64_t FS_WRITE_FILE = 1ULL << 1, FS_READ_FILE = 1ULL << 2,
                        FS_READ_DIR = 1ULL << 3, FS_REMOVE_FILE = 1ULL << 5, FS_MAKE_REG = 1ULL << 8;
constexpr std::uint64_t FS_ABI1 = (1ULL << 13) - 1;  // EXECUTE .. MAKE_SYM
constexpr std::uint64_t FS_REFER = 1ULL << 13;       // ABI 2
constexpr std::uint64_t FS_TRUNCATE = 1ULL << 14;    // ABI 3
constexpr std::uint64_t FS_IOCTL_DEV = 1ULL << 15;   // ABI 5
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0, NET_CONNECT_TCP = 1ULL << 1;                // ABI 4
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0, SCOPE_SIGNAL = 1ULL << 1;  // ABI 6
constexpr std::uint32_t CREATE_RULESET_VERSION = 1U << 0;
constexpr int RULE_PATH_BENEATH = 1;

// The ruleset's attributes as the newest ABI we know lays them out; an older
// kernel is handed only the prefix it knows.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;  // ABI 4
  std::uint64_t scoped = 0;              // ABI 6
};

struct [[gnu::packed]] PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

std::uint64_t fs_rights(int abi) {
  std::uint64_t rights = FS_ABI1;
  if (abi >= 2) rights |= FS_REFER;
  if (abi >= 3) rights |= FS_TRUNCATE;
  if (abi >= 5) rights |= FS_IOCTL_DEV;
  return rights;
}

// A descriptor closed on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Adds a rule that allows `rights` beneath `folder`, as far as the ruleset
// handles them (a rule may not allow what the ruleset does not handle). Returns
// false when the kernel refused the rule.
bool allow_beneath(int ruleset, const std::string& folder, std::uint64_t rights, std::uint64_t handled) {
  const Fd dir{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return true;
  const PathBeneathAttr rule{rights & handled, dir.fd};
  return ::syscall(SYS_landlock_add_rule, ruleset, RULE_PATH_BENEATH, &rule, 0U) == 0;
}

// The filesystem rights the ruleset handles: all the ABI knows, less what the
// plan allows everywhere. Reading allowed everywhere is left unhandled rather
// than allowed by a rule on "/", which would cost a walk up to the root on every
// open. So is truncation when nothing is writable: the filter refuses O_TRUNC
// and truncate(), and ftruncate() needs a descriptor open for writing, which the
// filter refuses too; handling it would bring the walk back, for every open
// of a regular file asks whether it may later be truncated.
std::uint64_t handled_rights(const FilesystemPlan& plan, int abi) {
  std::uint64_t rights = fs_rights(abi);
  if (plan.read_everywhere) rights &= ~(FS_READ_FILE | FS_READ_DIR);
  if (plan.read_everywhere && !plan.writable) rights &= ~FS_TRUNCATE;
  return rights;
}

}  // namespace

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

int restrict_filesystem(const FilesystemPlan& plan) {
  const int abi = landlock_abi();
  if (abi == 0) return 0;
  RulesetAttr attr;
  attr.handled_access_fs = handled_rights(plan, abi);
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = NET_BIND_TCP | NET_CONNECT_TCP;
    size += sizeof attr.handled_access_net;
  }
  if (abi >= 6) {
    attr.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
    size += sizeof attr.scoped;
  }
  const Fd ruleset{static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U))};
  if (ruleset.fd < 0) return 0;
  const std::uint64_t read = FS_READ_FILE | FS_READ_DIR;
  for (const std::string& folder : plan.readable)
    if (!allow_beneath(ruleset.fd, folder, read, attr.handled_access_fs)) return 0;
  // Replacing a file by a rename within one folder needs no REFER: that right is
  // only for moving a file to another folder.
  const std::uint64_t write = read | FS_WRITE_FILE | FS_MAKE_REG | FS_REMOVE_FILE | FS_TRUNCATE;
  if (plan.writable && !allow_beneath(ruleset.fd, *plan.writable, write, attr.handled_access_fs)) return 0;
  if (::syscall(SYS_landlock_restrict_self, ruleset.fd, 0U) != 0) return 0;
  return abi;
}

}  // namespace quenbase::seal
