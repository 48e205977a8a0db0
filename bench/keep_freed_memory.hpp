// Keeps freed memory with the process, as a tool that analyses message after
// message does. Without it glibc gives every buffer of several megabytes back to
// the kernel when it is freed, and the next one is faulted in page by page,
// while buffers of 1 MB are reused from the heap: an 8 MB / 1 MB time ratio would
// then weigh page faults, not the work of the code. Set
// QUENDRY_BENCH_DEFAULT_MALLOC=1 to measure with the allocator's defaults.
#pragma once

#include <cstdlib>

#include <malloc.h>

namespace bench {

inline void keep_freed_memory() {
  if (std::getenv("QUENDRY_BENCH_DEFAULT_MALLOC") != nullptr) return;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest threshold glibc takes
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

}  // namespace bench
