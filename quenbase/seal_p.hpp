// The seal's tests only: the sealed profile as a kernel without Landlock gets it,
// to show that its seccomp filter holds on its own.
#pragma once

#include "quenbase/seal.hpp"

namespace quenbase::seal {

// seal_worker() without Landlock: no_new_privs and the seccomp filter alone.
Outcome seal_worker_without_landlock();

}  // namespace quenbase::seal
