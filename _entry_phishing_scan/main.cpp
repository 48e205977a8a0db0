// phishing-scan: runs the analysis engine on message files or standard input and
// prints each verdict as a readable summary or as JSON.
//
//   phishing-scan [--json] FILE...      ("-" reads standard input)
//   phishing-scan [--json] --pdf OUT FILE   also writes the PDF report of FILE to OUT
//
// Exit status: 0 when every input was analysed; 3 when an input was rejected as too
// short to be an email; 2 for bad usage, an input that could not be read or a report
// that could not be written (which takes precedence over 3); 1 for an unexpected
// internal failure (before all others).
#include "_entry_phishing/report.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph = quenbase::phishing;
namespace text = quenbase::text;

namespace {

constexpr std::string_view PROGRAM = "phishing-scan";

enum Exit : int { OK = 0, INTERNAL = 1, USAGE_OR_READ = 2, REJECTED = 3 };

const char* const USAGE =
    "usage: phishing-scan [--json] FILE...\n"
    "       phishing-scan [--json] --pdf OUT FILE\n"
    "Analyses each message FILE (\"-\" for standard input) for signs of phishing.\n"
    "  --json      print each result as one JSON object per line\n"
    "  --pdf OUT   also write the assessment report of the one FILE to OUT\n";

struct Options {
  bool json = false;
  std::optional<std::string> pdf;  // where to write the report of the single input
  std::vector<std::string> inputs;
};

// Returns nullopt after printing a message when the command line is unusable.
std::optional<Options> parse_options(int argc, char** argv) {
  Options opts;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      opts.inputs.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      opts.json = true;
    } else if (arg == "--pdf") {
      if (i + 1 >= argc) {
        std::cerr << PROGRAM << ": --pdf needs an output path\n" << USAGE;
        return std::nullopt;
      }
      opts.pdf = argv[++i];
    } else {
      std::cerr << PROGRAM << ": unknown option " << arg << "\n" << USAGE;
      return std::nullopt;
    }
  }
  if (opts.inputs.empty()) {
    std::cerr << PROGRAM << ": no input given\n" << USAGE;
    return std::nullopt;
  }
  if (opts.pdf && opts.inputs.size() != 1) {
    std::cerr << PROGRAM << ": --pdf takes exactly one input\n" << USAGE;
    return std::nullopt;
  }
  return opts;
}

// The bytes of a file, or of standard input for "-"; nullopt (with `error` set) when
// it cannot be read.
std::optional<std::string> read_input(const std::string& name, std::string& error) {
  const bool from_stdin = name == "-";
  std::error_code ec;
  if (!from_stdin && std::filesystem::is_directory(name, ec)) {
    error = "is a directory";
    return std::nullopt;
  }
  std::FILE* file = from_stdin ? stdin : std::fopen(name.c_str(), "rb");
  if (!file) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file);
  const int saved = errno;
  if (!from_stdin) std::fclose(file);
  if (failed) {
    error = std::strerror(saved);
    return std::nullopt;
  }
  return bytes;
}

// The file's bytes as the text the engine reads: ill-formed UTF-8 replaced by
// U+FFFD, and a leading byte-order mark (which some editors write) dropped, so
// that the first header line is seen as one.
std::string file_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return text::to_valid_utf8(bytes);
}

nlohmann::ordered_json to_json(const ph::AnalysisResult& r) {
  using nlohmann::ordered_json;
  const auto optional_text = [](const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
  };
  ordered_json findings = ordered_json::array();
  for (const ph::Finding& f : r.findings)
    findings.push_back(ordered_json{{"sev", f.sev},
                                    {"title", f.title},
                                    {"detail", f.detail},
                                    {"evidence", optional_text(f.evidence)}});
  ordered_json counts = ordered_json::object();
  for (const auto& [sev, n] : r.counts) counts[sev] = n;
  return ordered_json{{"verdict", r.verdict},
                      {"advice", r.advice},
                      {"from", r.from},
                      {"subject", r.subject},
                      {"from_domain", optional_text(r.from_domain)},
                      {"headers_present", r.headers_present},
                      {"findings", std::move(findings)},
                      {"counts", std::move(counts)}};
}

// Message text shown on a terminal: control characters (a hostile message may carry
// escape sequences or line breaks) become spaces, so every finding stays one line.
std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = ' ';
  return out;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void print_summary(const ph::AnalysisResult& r, std::ostream& out) {
  out << r.verdict << "\n" << r.advice << "\n";
  for (const ph::Finding& f : r.findings) {
    std::string sev = upper_ascii(f.sev);
    sev.resize(std::max<std::size_t>(sev.size(), 8), ' ');
    out << "  " << sev << "  " << printable(f.title);
    if (f.evidence) out << "  [" << printable(*f.evidence) << "]";
    out << "\n";
  }
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  const auto opts = parse_options(argc, argv);
  if (!opts) return USAGE_OR_READ;

  const bool several = opts->inputs.size() > 1;
  bool unreadable = false, rejected = false, internal = false;
  for (std::size_t i = 0; i < opts->inputs.size(); ++i) {
    const std::string& name = opts->inputs[i];
    const std::string shown = name == "-" ? "<stdin>" : name;
    std::string error;
    const auto bytes = read_input(name, error);
    if (!bytes) {
      std::cerr << PROGRAM << ": cannot read " << shown << ": " << error << "\n";
      unreadable = true;
      continue;
    }
    try {
      const ph::AnalysisResult result = ph::analyse(file_text(*bytes));
      if (opts->json) {
        nlohmann::ordered_json j = to_json(result);
        if (several) {
          nlohmann::ordered_json with_file = {{"file", name}};
          with_file.update(j);
          j = std::move(with_file);
        }
        std::cout << dump(j) << "\n";
      } else {
        if (several) std::cout << (i > 0 ? "\n" : "") << "==> " << printable(shown) << " <==\n";
        print_summary(result, std::cout);
      }
      if (opts->pdf) {
        try {
          entry_phishing::report(result).save(*opts->pdf);
        } catch (const std::exception& e) {
          std::cerr << PROGRAM << ": could not save: " << e.what() << "\n";
          unreadable = true;
        }
      }
    } catch (const ph::InputError& e) {
      if (several) std::cerr << shown << ": ";
      std::cerr << e.what() << "\n";
      rejected = true;
    } catch (const std::exception& e) {
      std::cerr << PROGRAM << ": " << shown << ": internal error: " << e.what() << "\n";
      internal = true;
    }
  }
  std::cout.flush();
  if (internal) return INTERNAL;
  if (unreadable) return USAGE_OR_READ;
  if (rejected) return REJECTED;
  return OK;
}
