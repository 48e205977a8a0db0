// The broker: the part of phishing-scan that is not sealed, and that never parses a
// byte of a message. It walks folders, opens and reads the inputs (as files, by
// path, in the order they are named), hands their bytes to the sealed part and
// prints what the sealed part answers, in input order; it alone writes standard
// output, standard error and the --pdf report.
//
// One hostile input costs its own result only. When the sealed part crashes, runs
// past an input's time limit, runs out of memory or says something malformed, the
// broker ends it, starts another and runs the inputs that were in work one at a
// time, so that it learns which input did it; that input's result is a message on
// standard error, and the others are analysed and printed as ever.
#pragma once

#include "_entry_phishing_scan/analysis.hpp"
#include "quenbase/seal.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phishing_scan {

struct BrokerSettings {
  Printing printing;
  bool mbox = false;
  unsigned jobs = 1;                 // threads of the sealed part
  std::optional<std::string> pdf;    // where to write the report of the one input
  std::vector<std::string_view> inputs;
  // An input's time limit: this, and half a second per MB of the input.
  std::chrono::milliseconds base_time_limit{20'000};
  std::vector<std::string> probes;  // test builds: what the sealed part tries
};

// The time an input of `bytes` bytes may take.
std::chrono::milliseconds time_limit(std::chrono::milliseconds base, std::size_t bytes);

// Runs every input and returns the exit status.
int run_broker(const BrokerSettings& settings);

// How a sealed part seals itself on this kernel, asked of one started for the
// purpose; nothing, with `why` set, when none could be started.
std::optional<quenbase::seal::Outcome> sealed_part_outcome(const std::vector<std::string>& probes,
                                                           std::string& why);

}  // namespace phishing_scan
