// A test build's way to see the seal hold: `phishing-scan-probe --probe WHAT ...`
// runs like phishing-scan but, right after sealing, tries one thing that a fault
// in the parser might try, and prints on standard error how it went:
//
//   create=PATH   open PATH as a new file for writing
//   read=PATH     open PATH read-only and read from it
//   connect=PORT  make a TCP socket and connect it to 127.0.0.1:PORT
//   exec          run /bin/true (the seal ends the process instead)
//
// as "probe WHAT: allowed" or "probe WHAT: refused at STEP: <the system's message>".
// Only the probe target compiles this in; the installed phishing-scan has no such
// option.
#pragma once

#include <optional>
#include <string>

namespace phishing_scan {

// Takes "--probe WHAT" out of argv (so the options that follow parse as usual)
// and returns WHAT.
std::optional<std::string> take_probe(int& argc, char** argv);

void try_after_seal(const std::string& what);

}  // namespace phishing_scan
