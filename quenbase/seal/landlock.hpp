// Landlock, the kernel's unprivileged filesystem (and TCP, and IPC scope) sandbox,
// through its raw system calls: the headers of the build machine may be older
// than the running kernel, so every access right is defined here by its ABI.
#pragma once

#include <string>
#include <vector>

namespace quenbase::seal {

// The Landlock ABI of the running kernel; 0 when it has none (or has it disabled).
int landlock_abi();

// What a restricted thread may still do beneath one folder.
struct FolderGrant {
  std::string folder;
  bool write = false;  // create, write, truncate, remove and rename regular files
};

// Restricts the calling thread, and every thread and child it starts later, to
// reading beneath the `grants` (writing too where a grant says so). Everything
// Landlock can refuse is refused elsewhere, TCP bind/connect included, as are
// signals and abstract-socket connections out of the sandbox where the ABI knows
// them. A grant whose folder cannot be opened is left out: what lies beneath it
// cannot be reached anyway. Returns the ABI that now holds, or 0 when Landlock
// was not applied (absent, or refused).
int restrict_filesystem(const std::vector<FolderGrant>& grants);

}  // namespace quenbase::seal
