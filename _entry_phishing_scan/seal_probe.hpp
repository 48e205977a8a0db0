// A test build's way to see the seal hold and the batch survive its faults.
//
// `phishing-scan-probe --probe WHAT ...` runs like phishing-scan, but its sealed
// part, right after sealing, tries one thing that a fault in the parser might try
// (--probe may be given more than once), and the broker prints on standard error
// how it went:
//
//   create=PATH   open PATH as a new file for writing
//   append=PATH   open the existing file PATH for appending and write to it
//   rename=PATH   rename the existing file PATH to PATH.moved
//   unlink=PATH   remove the file PATH
//   read=PATH     open PATH read-only and read from it
//   connect=PORT  make a TCP socket and connect it to 127.0.0.1:PORT
//   exec          run /bin/true (the seal ends the process instead)
//   as-if-unsealed  take no seal and say "not sealed", as on a kernel without
//                 seccomp (so that what the broker then says can be tested)
//
// as "probe WHAT: allowed" or "probe WHAT: refused at STEP: <the system's message>".
//
// And an input whose bytes hold "QUENDRY-TEST-FAULT:" and one of segfault, abort,
// hang, hog or garble makes the sealed part fail so while it analyses that input:
// a crash, a hang, allocations until memory runs out, or a reply no part would
// send (a frame longer than any reply can be). With forestall, the part answers at
// once, with one lane, for the input after that one, before it could have read it.
//
// `--time-limit-ms N` sets the part of each input's time limit that does not grow
// with its size (20 s in phishing-scan).
//
// Only the probe target compiles this in; the installed phishing-scan has no such
// option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phishing_scan {

// Takes every "--probe WHAT" out of argv (so the options that follow parse as
// usual) and returns the WHATs.
std::vector<std::string> take_probes(int& argc, char** argv);

// Takes "--time-limit-ms N" out of argv.
std::optional<long> take_time_limit(int& argc, char** argv);

// Tries `what`; returns the line that says how it went.
std::string try_after_seal(const std::string& what);

// Fails as the marker in `bytes` says, if there is one.
void spring_fault(std::string_view bytes);

// Whether the marker in `bytes` asks that its reply answer the next input.
bool answers_the_next(std::string_view bytes);

}  // namespace phishing_scan
