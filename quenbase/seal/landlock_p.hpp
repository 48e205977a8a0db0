// Landlock, the kernel's unprivileged filesystem (and TCP, and IPC scope) sandbox,
// through its raw system calls: the headers of the build machine may be older
// than the running kernel, so every access right is defined here by its ABI.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenbase::seal {

// The Landlock ABI of the running kernel; 0 when it has none (or has it disabled).
int landlock_abi();

// What a restricted thread may still do with files.
struct FilesystemPlan {
  bool read_everywhere = false;        // read any file, list any folder
  std::vector<std::string> readable;   // else: read only beneath these folders
  std::optional<std::string> writable; // create, write, truncate, remove and rename
                                       // regular files beneath this folder
};

// Restricts the calling thread, and every thread and child it starts later, to
// `plan`: everything else that Landlock can refuse is refused, TCP bind and
// connect included, and signals and abstract-socket connections out of the
// sandbox where the ABI knows them. A folder that cannot be opened is left out:
// what lies beneath it cannot be reached anyway. Returns the ABI that now holds,
// or 0 when Landlock was not applied (absent, or refused).
int restrict_filesystem(const FilesystemPlan& plan);

}  // namespace quenbase::seal
