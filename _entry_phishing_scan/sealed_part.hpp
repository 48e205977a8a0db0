// The sealed part of phishing-scan: the process in which every byte of a message
// is parsed and analysed. The broker (main.cpp) starts its own program again with
// protocol::SEALED_ARG; before anything else, main() hands over to run_if_asked,
// which seals the process (quenbase::seal::seal_worker: no filesystem, no socket,
// no program) and then answers the inputs that come on its lanes (standard input
// and output, and more pairs of pipes with several threads: protocol.hpp), one
// reply per outcome on the lane the input came on, until the broker closes them.
//
// The broker's first sealed part is forked instead, before any thread of the
// broker starts (see sealed_link.hpp).
//
// Its command line: SEALED_ARG, the printing flags ("j" --json, "s" --show-message,
// "p" --pdf, "l" labelled, "-" none), the number of threads, the number of lanes
// (protocol.hpp). With one lane, one thread reads the inputs and hands them to the
// others (a mailbox's messages among them); with more, each lane has a thread that
// reads and analyses its inputs by itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace phishing_scan::sealed {

// The address space the sealed part may have, in bytes: the program and its
// libraries, the inputs in flight (the broker keeps them to a budget) and what
// their analysis needs, with room to spare. An input that needs more makes the
// part's allocations fail, which is that input's outcome, rather than the user's
// machine run out of memory.
inline constexpr unsigned long long MEMORY_LIMIT = 6ull << 30;

// When argv[1] is SEALED_ARG: seals this process, serves the broker and returns
// the exit status to end with. Nothing for any other command line.
std::optional<int> run_if_asked(int argc, char** argv);

// The same in a child forked by the broker before any thread of its started, its
// lanes' pipes already in their places (standard input and output for the first):
// `args` are what would follow SEALED_ARG. Never returns.
[[noreturn]] void run_forked(const std::vector<std::string>& args);

}  // namespace phishing_scan::sealed
