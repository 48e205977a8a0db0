#include "quenbase/seal/landlock.hpp"

#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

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

// The rights a grant gives, as far as the ABI handles them (a rule may not allow
// what the ruleset does not handle).
std::uint64_t granted(const FolderGrant& grant, int abi) {
  std::uint64_t rights = FS_READ_FILE | FS_READ_DIR;
  // Replacing a file by a rename within one folder needs no REFER: that right is
  // only for moving a file to another folder.
  if (grant.write) rights |= FS_WRITE_FILE | FS_MAKE_REG | FS_REMOVE_FILE | FS_TRUNCATE;
  return rights & fs_rights(abi);
}

}  // namespace

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

int restrict_filesystem(const std::vector<FolderGrant>& grants) {
  const int abi = landlock_abi();
  if (abi == 0) return 0;
  RulesetAttr attr;
  attr.handled_access_fs = fs_rights(abi);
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
  for (const FolderGrant& grant : grants) {
    const Fd folder{::open(grant.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) continue;
    const PathBeneathAttr rule{granted(grant, abi), folder.fd};
    if (::syscall(SYS_landlock_add_rule, ruleset.fd, RULE_PATH_BENEATH, &rule, 0U) != 0) return 0;
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.fd, 0U) != 0) return 0;
  return abi;
}

}  // namespace quenbase::seal
