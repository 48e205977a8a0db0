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
// Before it reads any input the process seals itself (quenbase/seal.hpp): it can
// read files but write none except the report of --pdf, in the folder of OUT, and
// it can open no socket and run no program.
//
// Exit status: 0 when every input was analysed; 3 when an input was rejected as too
// short to be an email; 2 for bad usage, an input that could not be read or a report
// that could not be written (which takes precedence over 3); 1 for an unexpected
// internal failure (before all others).
#include "quenbase/phishing/report.hpp"
#include "_entry_phishing_scan/inputs.hpp"
#include "_entry_phishing_scan/output.hpp"
#include "_entry_phishing_scan/pipeline.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/pdfw.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/quenbase.hpp"
#include "quenbase/seal.hpp"
#ifdef PHISHING_SCAN_SEAL_PROBE
#include "_entry_phishing_scan/seal_probe.hpp"
#endif

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ph = quenbase::phishing;
namespace msgfile = quenbase::msgfile;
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
    "  --version   print the version and how this run is sealed, and exit\n"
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

// The message text of one input, read with the worker's own buffers.
struct Scratch {
  std::string bytes, repaired, rebuilt;  // `rebuilt`: an Outlook message, or repaired text
};

std::string_view text_of(Item& item, Scratch& scratch) {
  if (item.message > 0) return msgfile::text_view_of_bytes(item.bytes, scratch.repaired);
  msgfile::read_file(item.name, scratch.bytes);
  return msgfile::message_view(scratch.bytes, scratch.rebuilt);
}

// What one input printed, and how it ended; or, for a folder, what to analyse in
// its place.
struct Outcome {
  std::string out, err;
  bool unreadable = false, rejected = false, internal = false;
  bool separated = false;  // `out` wants an empty line before it, unless it comes first
  std::optional<std::vector<Item>> folder;
};

struct Run {
  const Options& opts;
  bool labelled;  // results name their input
};

Outcome process(const Run& run, Item& item, Scratch& scratch) {
  Outcome o;
  const std::string shown = item.shown();
  if (item.error) {
    o.err = std::string(PROGRAM) + ": cannot read " + shown + ": " + *item.error + "\n";
    o.unreadable = true;
    return o;
  }
  try {
    std::string_view text;
    try {
      text = text_of(item, scratch);
    } catch (const msgfile::FolderError& e) {
      if (!item.in_folder) {
        o.folder = folder_items(item.name);
        return o;
      }
      // A folder met in a walk is one that was a file a moment before.
      o.err = std::string(PROGRAM) + ": cannot read " + shown + ": " + e.what() + "\n";
      o.unreadable = true;
      return o;
    } catch (const msgfile::OpenError& e) {
      o.err = std::string(PROGRAM) + ": cannot read " + shown + ": " + e.what() + "\n";
      o.unreadable = true;
      return o;
    }
    if (run.opts.show) {
      if (item.message > 0) msgfile::append_mbox_message(o.out, text);
      else o.out.assign(text);
      return o;
    }
    const ph::AnalysisResult result = ph::analyse(text);
    if (run.opts.json) {
      append_json(o.out, result, run.labelled ? &item.name : nullptr, item.message);
    } else {
      if (run.labelled) {
        o.separated = true;
        o.out += "==> " + printable(shown) + " <==\n";
      }
      append_summary(o.out, result);
    }
    if (run.opts.pdf) {
      try {
        quenbase::phishing::report(result).save(*run.opts.pdf);
      } catch (const std::exception& e) {
        o.err += std::string(PROGRAM) + ": could not save: " + e.what() + "\n";
        o.unreadable = true;
      }
    }
  } catch (const ph::InputError& e) {
    if (run.labelled) o.err += shown + ": ";
    o.err += std::string(e.what()) + "\n";
    o.rejected = true;
  } catch (const std::exception& e) {
    o.err += std::string(PROGRAM) + ": " + shown + ": internal error: " + e.what() + "\n";
    o.internal = true;
  }
  // Scratch buffers are kept for the next input, but one huge input must not pin
  // its memory for the rest of the run.
  for (std::string* buffer : {&scratch.bytes, &scratch.repaired, &scratch.rebuilt})
    if (buffer->capacity() > (64u << 20)) std::string().swap(*buffer);
  return o;
}

}  // namespace

namespace {

// Each message allocates and frees buffers of about its own size. By default glibc
// serves large ones with fresh mappings and hands freed memory back at once, so
// every message pays page faults again (and threads contend for the address
// space). Keeping freed memory for reuse is cheaper; the peak stays what the
// largest messages in flight need.
void keep_memory_for_reuse() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keep_memory_for_reuse();
#ifdef PHISHING_SCAN_SEAL_PROBE
  const std::optional<std::string> probe = take_probe(argc, argv);
#endif
  const auto opts = parse_options(argc, argv);
  if (!opts) return USAGE_OR_READ;
  // Sealed before the first byte of input is read and before any thread starts, so
  // that every thread is: from here on the process reads and, for --pdf, writes
  // only in the report's folder. There is no way to leave the seal off.
  const seal::Outcome sealed = seal::seal_reader(
      opts->pdf ? std::optional(quenbase::pdfw::folder_saved_into(*opts->pdf)) : std::nullopt);
#ifdef PHISHING_SCAN_SEAL_PROBE
  if (probe) try_after_seal(*probe);
#endif
  if (opts->help) {
    std::fputs(USAGE, stdout);
    return OK;
  }
  if (opts->version) {
    std::printf("%s %.*s\n%s\n", PROGRAM.data(), static_cast<int>(quenbase::VERSION.size()),
                quenbase::VERSION.data(), seal::describe(sealed).c_str());
    return OK;
  }

  const Run run{*opts, opts->inputs.size() > 1 || opts->mbox || is_folder(opts->inputs[0])};
  unsigned jobs = opts->jobs ? opts->jobs : std::max(1u, std::thread::hardware_concurrency());
  if (opts->pdf || !run.labelled) jobs = 1;  // one input: no threads to start
  // No more threads than named inputs; the files of a folder are analysed by a
  // pipeline of their own, with up to `jobs` threads.
  const unsigned input_jobs =
      opts->mbox ? jobs : static_cast<unsigned>(std::min<std::size_t>(jobs, opts->inputs.size()));

  bool unreadable = false, rejected = false, internal = false;
  std::size_t printed = 0;
  const auto weigh = [](const Item& item) { return item.bytes.size(); };
  const auto analyse = [&](Item& item, Scratch& scratch) { return process(run, item, scratch); };
  std::function<void(Outcome&)> print = [&](Outcome& o) {
    if (o.folder) {
      // The folder's files take its place in the output, before any later input.
      if (o.folder->empty()) return;
      Pipeline<Item, Outcome, Scratch> walked(
          static_cast<unsigned>(std::min<std::size_t>(jobs, o.folder->size())), analyse, print, weigh);
      for (Item& item : *o.folder) walked.submit(std::move(item));
      walked.finish();
      return;
    }
    if (o.separated && printed > 0) std::fputc('\n', stdout);
    ++printed;
    if (!o.out.empty()) std::fwrite(o.out.data(), 1, o.out.size(), stdout);
    if (!o.err.empty()) {
      std::fflush(stdout);
      std::fwrite(o.err.data(), 1, o.err.size(), stderr);
    }
    unreadable |= o.unreadable;
    rejected |= o.rejected;
    internal |= o.internal;
  };
  Pipeline<Item, Outcome, Scratch> pipeline(input_jobs, analyse, print, weigh);
  for_each_input(opts->inputs, opts->mbox, [&](Item&& item) { pipeline.submit(std::move(item)); });
  pipeline.finish();

  // Everything is printed. Leaving at once, with the workers parked, spares
  // joining them (a thread's exit hands its stack back, which interrupts every
  // other core of the process) and freeing what the process gives back anyway.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(internal ? INTERNAL : unreadable ? USAGE_OR_READ : rejected ? REJECTED : OK);
}
