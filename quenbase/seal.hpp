// Sealing a process that reads hostile bytes: once sealed, a fault in the parser
// or the analysis can reach no file, no socket and no other program. A seal is
// for the life of the process and cannot be lifted; it is taken once, before the
// first byte of input is read and before any thread but the caller's starts.
//
// The profile sets no_new_privs, installs a seccomp-bpf filter (libseccomp) and,
// where the kernel offers Landlock, restricts the filesystem too. Refused calls
// fail with EPERM or EACCES (ENOSYS where glibc falls back on it), so a library
// that merely probes gets an error; calls that can only mean an exploit (execve,
// ptrace) end the process.
#pragma once

#include <optional>
#include <string>

namespace quenbase::seal {

// What the kernel gave. `seccomp` is false only when the seal could not be taken
// at all; `reason` then says why in a few words.
struct Outcome {
  bool seccomp = false;
  int landlock_abi = 0;  // 0: no Landlock on this kernel
  std::string reason;    // set when !seccomp
};

// One line for --version: "sealed: seccomp, landlock ABI 7", "sealed: seccomp"
// or "not sealed: <reason>".
std::string describe(const Outcome& outcome);

// The one profile of the code that works on message bytes (the window's worker and
// phishing-scan's sealed part):
// an allowlist of system calls. It may read and write the descriptors it holds,
// use memory (executable too, for the JIT), run threads of its own, read the clock
// and take random bytes; it names no path, opens no file or socket, uses no IPC,
// and acts on no process but itself; exec and ptrace end it. Landlock, where the
// kernel has it, grants it no file and no folder either. Whatever a library would
// load lazily from a file (the time zone that glibc reads on the first gmtime or
// localtime, iconv modules, locale data) must be loaded before the call.
Outcome seal_worker();

}  // namespace quenbase::seal
