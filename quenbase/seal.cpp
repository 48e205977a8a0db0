#include "quenbase/seal.hpp"

namespace quenbase::seal {

std::string describe(const Outcome& outcome) {
  if (!outcome.seccomp) return "not sealed: " + outcome.reason;
  std::string line = "sealed: seccomp";
  if (outcome.landlock_abi > 0) line += ", landlock ABI " + std::to_string(outcome.landlock_abi);
  return line;
}

// The filters themselves come next; until then nothing is sealed, and says so.
Outcome seal_reader(const std::optional<std::string>&) { return {.seccomp = false, .landlock_abi = 0, .reason = "not built yet"}; }
Outcome seal_worker() { return {.seccomp = false, .landlock_abi = 0, .reason = "not built yet"}; }

}  // namespace quenbase::seal
