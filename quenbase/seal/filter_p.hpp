// The seccomp-bpf filter of a sealed process, built with libseccomp.
//
// The filter allows by default and refuses by name every call that reaches out
// of the process: writing or changing the filesystem, the network, running a
// program, starting another process, touching other processes, namespaces and
// mounts, and the kernel interfaces an exploit reaches for (io_uring, bpf,
// perf, userfaultfd, keys, modules). Allowing the rest keeps glibc, ICU, the
// PCRE2 JIT, libgsf with GLib and the sanitizer runtimes working whatever
// harmless call a version of them makes; Landlock, where the kernel has it, adds
// a second wall around the filesystem and TCP that is deny-by-default.
#pragma once

#include <string>

namespace quenbase::seal {

struct FilterPlan {
  bool reads_files = true;  // may open files read-only; false: no open at all
  bool saves = false;       // may create a file exclusively, rename it over another,
                            // remove it and set its mode (what writing a report needs)
  // The AddressSanitizer build only: LeakSanitizer, at exit, starts a tracer
  // process that stops and reads the threads with ptrace, and may signal it.
  bool sanitizer_runtime = false;
};

// Loads the filter for every thread of the calling process (so call it before any
// other thread starts). Returns "" on success, else why the filter is not in place.
std::string load_filter(const FilterPlan& plan);

}  // namespace quenbase::seal
