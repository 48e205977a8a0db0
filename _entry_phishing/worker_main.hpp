// The window's worker: the process in which every byte of a message is parsed and
// analysed. The window starts its own program again with WORKER_ARG; before
// anything else, main() hands over to run_worker_if_asked, which seals the process
// and then serves requests on standard input, replying on standard output, until
// the window closes the pipe. No toolkit is started in it.
#pragma once

#include "quenbase/seal.hpp"

#include <optional>

namespace entry_phishing::worker {

// The address space the worker may have, in bytes. It holds the program and its
// libraries (under 100 MB mapped), a file as large as the window opens, its rebuilt
// text and the analysis of it, with room to spare; a message that needs more makes
// the worker's allocations fail, which it reports, rather than the user's machine
// run out of memory.
inline constexpr unsigned long long MEMORY_LIMIT = 6ull << 30;

// When argv[1] is WORKER_ARG: seals this process, serves the window and returns the
// exit status to end with. Nothing for any other command line.
std::optional<int> run_worker_if_asked(int argc, const char* const* argv);

// The loop itself, in a process already sealed: readies the engine, tells the window
// `sealed` (so the greeting also says the worker is ready), then answers each request on `in` with one reply on `out`. Returns 0 when `in` ends,
// non-zero for a malformed request or a reply that cannot be written.
int serve(int in, int out, const quenbase::seal::Outcome& sealed);

}  // namespace entry_phishing::worker
