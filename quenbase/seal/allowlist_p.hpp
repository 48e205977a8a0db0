// The seccomp-bpf filter of the one sealed profile, built with libseccomp: an
// allowlist. Every system call is refused unless it is on the list, so a call the
// list never thought of (a new one, an old one nobody uses) is refused too.
//
// Granted: reading and writing the descriptors the process already holds,
// anonymous memory (executable too, for the PCRE2 JIT), threads of its own, the
// clock, random bytes, the signal calls a thread makes for itself, and abort.
// Calls that name a process (limits, CPU affinity, signals) only name this one.
// No call that takes a path, no socket, no IPC, no new process. exec, ptrace and
// reading or writing another process's memory end the process.
#pragma once

#include <string>

namespace quenbase::seal {

// Loads the allowlist for every thread of the calling process (so call it before
// any other thread starts). `sanitizer_runtime`: the AddressSanitizer build, whose
// LeakSanitizer needs a little more at exit (see seal.cpp). Returns "" on success,
// else why the filter is not in place.
std::string load_allowlist(bool sanitizer_runtime);

}  // namespace quenbase::seal
