// The seal: no_new_privs first (Landlock and an unprivileged seccomp filter
// both need it), then Landlock, then the seccomp filter, which would otherwise
// have to allow Landlock's own calls.
#include "quenbase/seal.hpp"

#include "quenbase/seal_p.hpp"

#include "quenbase/seal/allowlist_p.hpp"
#include "landlock_p.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace quenbase::seal {

namespace {

// The AddressSanitizer build (a compile-time switch of that build alone) relaxes
// the seal where LeakSanitizer needs it: its check at exit starts a helper
// process (clone without CLONE_THREAD) that stops and reads every thread with
// ptrace, may signal it, and reads /proc/self; so ptrace, such clones and signals
// to other processes are let through, and the sealed profile may open files
// read-only, which Landlock (where present) keeps to /proc. (The allowlist also
// grants UndefinedBehaviorSanitizer the pipe and the terminal query it makes.)
#ifdef QUENBASE_SEAL_FOR_SANITIZERS
constexpr bool FOR_SANITIZERS = true;
#else
constexpr bool FOR_SANITIZERS = false;
#endif

Outcome not_sealed(std::string reason) { return {.seccomp = false, .landlock_abi = 0, .reason = std::move(reason)}; }

// `files`: what Landlock leaves, or nothing for no Landlock at all; `load`: the
// seccomp filter, which returns "" or why it is not in place.
template <class LoadFilter>
Outcome seal(const std::optional<FilesystemPlan>& files, LoadFilter&& load) {
  // A kernel without seccomp answers EINVAL; there is nothing to seal with.
  if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL)
    return not_sealed("this kernel has no seccomp");
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return not_sealed(std::string("no_new_privs refused: ") + std::strerror(errno));
  const int abi = files ? restrict_filesystem(*files) : 0;
  if (std::string why = load(); !why.empty()) {
    // Landlock, once applied, cannot be lifted: say that it holds.
    if (abi > 0) why += " (landlock ABI " + std::to_string(abi) + " holds)";
    return not_sealed(std::move(why));
  }
  return {.seccomp = true, .landlock_abi = abi, .reason = {}};
}

}  // namespace

std::string describe(const Outcome& outcome) {
  if (!outcome.seccomp) return "not sealed: " + outcome.reason;
  std::string line = "sealed: seccomp";
  if (outcome.landlock_abi > 0) line += ", landlock ABI " + std::to_string(outcome.landlock_abi);
  return line;
}

namespace {

// Landlock for the sealed profile: no file and no folder at all.
FilesystemPlan no_files() {
  FilesystemPlan files;
  if (FOR_SANITIZERS) files.readable.push_back("/proc");
  return files;
}

}  // namespace

Outcome seal_worker() {
  return seal(no_files(), [] { return load_allowlist(FOR_SANITIZERS); });
}

Outcome seal_worker_without_landlock() {
  return seal(std::nullopt, [] { return load_allowlist(FOR_SANITIZERS); });
}

}  // namespace quenbase::seal
