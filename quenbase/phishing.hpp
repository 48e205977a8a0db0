// The analysis engine's public face: findings, the result record, the one input
// error, and analyse(). Pure computation on text in memory: no file, no socket.
#pragma once

#include "quenbase/text.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenbase::phishing {

// One signal found in a message. `sev` is one of the six severity words.
// `where` is set only on findings about what the message carries rather than the
// message itself: the attachment's name ("statement.pdf"), "attached message 1",
// "forward" or "picture". The checks of the message's own headers, text and
// attachment list leave it empty.
struct Finding {
  std::string sev, title, detail;
  std::optional<std::string> evidence;
  std::optional<std::string> where;

  friend bool operator==(const Finding&, const Finding&) = default;
};

Finding F(std::string sev, std::string title, std::string detail,
          std::optional<std::string> evidence = std::nullopt);

struct AnalysisResult {
  std::string verdict, advice, from, subject;
  std::optional<std::string> from_domain;
  bool headers_present = false;
  std::vector<Finding> findings;  // sorted by severity, stable; an attached message's own follow, sorted alike
  std::vector<std::pair<std::string, int>> counts;  // six entries, severity order
};

// The paste is too short to be an email; what() is the message for the user.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The six severity words, gravest first.
inline constexpr std::string_view SEVERITIES[] = {"critical", "high", "medium",
                                                   "low",      "info", "good"};

// Sort key of a severity word: 0 for "critical" … 5 for "good", 9 for any other word.
int severity_order(std::string_view sev);

// True when `findings` stand in the order analyse() gives them: the message's own,
// gravest first (stable), then those of its attached messages ("attached message N"
// in `where`), which follow all of these.
bool _in_result_order(const std::vector<Finding>& findings);

// Analyses pasted UTF-8 text. Throws InputError for a paste too short to be an email.
AnalysisResult analyse(std::optional<std::string_view> raw);
// The same for text that is known to be well-formed, which is then not checked again.
AnalysisResult analyse(text::Utf8View raw);

// Verdict label and advice for a list of findings.
std::pair<std::string, std::string> _verdict(const std::vector<Finding>& findings);

}  // namespace quenbase::phishing
