// phishing-scan: runs the analysis engine on message files or standard input and
// prints each verdict as a readable summary or as JSON.
//
//   phishing-scan [--json] [-j N] [--mbox] FILE...   ("-" reads standard input)
//   phishing-scan [--json] --pdf OUT FILE            also writes the PDF report of FILE to OUT
//   phishing-scan --show-message [--mbox] FILE       writes the text the analysis would read
//
// A FILE may be a saved message (.eml, text) or an Outlook .msg; a folder is walked
// recursively. With --mbox each FILE is a mailbox and gives one result per message.
// Inputs are analysed on N threads, and results are printed in input order exactly
// as one thread would print them.
//
// The program is two processes, as privilege separation has it. This one, the
// broker (broker.hpp), parses the command line, opens and reads the inputs and
// writes the output, but never parses a byte of a message. Every byte of a message
// is parsed in the sealed part (sealed_part.hpp), this program started again,
// which seals itself (quenbase/seal.hpp) before it reads its first input: it can
// open no file, make no socket and run no program, and works only on the pipes to
// the broker. The --pdf report is drawn there too; the broker writes its bytes.
//
// Exit status: 0 when every input was analysed; 3 when an input was rejected as too
// short to be an email; 2 for bad usage, an input that could not be read or
// analysed (one that crashed the sealed part, ran past its time limit or needed
// more memory than it may have) or a report that could not be written (which
// takes precedence over 3); 1 for an unexpected internal failure (before all
// others).
#include "_entry_phishing_scan/broker.hpp"
#include "_entry_phishing_scan/inputs.hpp"
#include "_entry_phishing_scan/sealed_part.hpp"
#include "quenbase/quenbase.hpp"
#include "quenbase/seal.hpp"
#ifdef PHISHING_SCAN_SEAL_PROBE
#include "_entry_phishing_scan/seal_probe.hpp"
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace seal = quenbase::seal;
using namespace phishing_scan;

namespace {

constexpr std::string_view PROGRAM = "phishing-scan";

enum Exit : int { OK = 0, INTERNAL = 1, USAGE_OR_READ = 2, REJECTED = 3 };

const char* const USAGE =
    "usage: phishing-scan [--json] [-j N] [--mbox] FILE...\n"
    "       phishing-scan [--json] --pdf OUT FILE\n"
    "       phishing-scan --show-message [--mbox] FILE\n"
    "Analyses each message FILE (\"-\" for standard input) for signs of phishing.\n"
    "A FILE may be a saved message (.eml, text) or an Outlook .msg; a folder is\n"
    "read recursively, its files in sorted order.\n"
    "  --json      print each result as one JSON object per line\n"
    "  --mbox      read each FILE as a mailbox: one result per message\n"
    "  -j N        analyse N inputs at a time (default: one per processor core)\n"
    "  --pdf OUT   also write the assessment report of the one FILE to OUT\n"
    "  --show-message\n"
    "              write the message text that would be analysed instead of a result\n"
    "              (an Outlook .msg as the Internet message rebuilt from it, to keep\n"
    "              as .eml; with --mbox every message, as a mailbox)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and how the part that reads messages is\n"
    "              sealed, and exit\n"
    "Nothing is sent anywhere and nothing is stored; only --pdf writes a file.\n";

struct Options {
  bool json = false;
  bool mbox = false;
  bool help = false;
  bool version = false;
  bool show = false;               // --show-message: the text, not the result
  unsigned jobs = 0;               // 0: one per core
  std::optional<std::string> pdf;  // where to write the report of the single input
  std::vector<std::string_view> inputs;  // into argv: a long list is not copied
};

void usage_error(std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n%s", PROGRAM.data(), static_cast<int>(what.size()), what.data(),
               USAGE);
}

std::optional<unsigned> parse_jobs(std::string_view s) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size() || n == 0) return std::nullopt;
  return n;
}

// Returns nullopt after printing a message when the command line is unusable.
std::optional<Options> parse_options(int argc, char** argv) {
  Options opts;
  opts.inputs.reserve(static_cast<std::size_t>(argc));
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      opts.inputs.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      opts.json = true;
    } else if (arg == "--mbox") {
      opts.mbox = true;
    } else if (arg == "--show-message") {
      opts.show = true;
    } else if (arg == "-h" || arg == "--help") {
      opts.help = true;
    } else if (arg == "--version") {
      opts.version = true;
    } else if (arg == "-j" || arg == "--jobs" || arg.starts_with("--jobs=") ||
               (arg.starts_with("-j") && arg.size() > 2)) {
      std::string_view value;
      if (arg == "-j" || arg == "--jobs") {
        if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a number"), std::nullopt;
        value = argv[++i];
      } else {
        value = arg.substr(arg.starts_with("--jobs=") ? 7 : 2);
      }
      const auto n = parse_jobs(value);
      if (!n) return usage_error("-j needs a number of at least 1, not " + std::string(value)), std::nullopt;
      opts.jobs = *n;
    } else if (arg == "--pdf") {
      if (i + 1 >= argc) return usage_error("--pdf needs an output path"), std::nullopt;
      opts.pdf = argv[++i];
    } else {
      return usage_error("unknown option " + std::string(arg)), std::nullopt;
    }
  }
  if (opts.help || opts.version) return opts;
  if (opts.inputs.empty()) return usage_error("no input given"), std::nullopt;
  if (opts.pdf && (opts.inputs.size() != 1 || opts.mbox || is_folder(opts.inputs[0])))
    return usage_error("--pdf takes exactly one input file"), std::nullopt;
  if (opts.show && (opts.inputs.size() != 1 || opts.json || opts.pdf || is_folder(opts.inputs[0])))
    return usage_error("--show-message takes exactly one input file, without --json or --pdf"), std::nullopt;
  return opts;
}

}  // namespace

int main(int argc, char** argv) {
  // Started again as the sealed part: that, and nothing else.
  if (const auto sealed = sealed::run_if_asked(argc, argv)) return *sealed;
  BrokerSettings settings;
#ifdef PHISHING_SCAN_SEAL_PROBE
  settings.probes = take_probes(argc, argv);
  if (const auto ms = take_time_limit(argc, argv)) settings.base_time_limit = std::chrono::milliseconds(*ms);
#endif
  const auto opts = parse_options(argc, argv);
  if (!opts) return USAGE_OR_READ;
  if (opts->help) {
    std::fputs(USAGE, stdout);
    return OK;
  }
  if (opts->version) {
    // Asked of a sealed part started for the purpose: what this kernel gives it.
    std::string why;
    const std::optional<seal::Outcome> sealed = sealed_part_outcome(settings.probes, why);
    const std::string line = sealed ? seal::describe(*sealed) : "not sealed: the sealed part could not be started: " + why;
    std::printf("%s %.*s\n%s\n%s\n", PROGRAM.data(), static_cast<int>(quenbase::VERSION.size()),
                quenbase::VERSION.data(), line.c_str(),
                "(the part that parses messages; the part that opens the inputs and writes the output "
                "parses none and is not sealed)");
    return OK;
  }

  settings.printing.json = opts->json;
  settings.printing.show = opts->show;
  settings.printing.pdf = opts->pdf.has_value();
  settings.printing.labelled = opts->inputs.size() > 1 || opts->mbox || is_folder(opts->inputs[0]);
  settings.mbox = opts->mbox;
  settings.pdf = opts->pdf;
  settings.inputs = opts->inputs;
  unsigned jobs = opts->jobs ? opts->jobs : std::max(1u, std::thread::hardware_concurrency());
  if (opts->pdf || !settings.printing.labelled) jobs = 1;  // one input: no threads to start
  // No more threads than named inputs, unless a folder among them holds more.
  if (!opts->mbox && opts->inputs.size() < jobs &&
      std::none_of(opts->inputs.begin(), opts->inputs.end(), [](std::string_view i) { return is_folder(i); }))
    jobs = static_cast<unsigned>(opts->inputs.size());
  settings.jobs = jobs;
  const int status = run_broker(settings);
  // Everything is printed. The sealed part ends by itself once its pipe closes.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
