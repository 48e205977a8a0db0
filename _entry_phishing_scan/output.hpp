// How phishing-scan prints one result: a JSON object on one line, or a readable
// summary for a terminal.
#pragma once

#include "quenbase/phishing.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace phishing_scan {

// Appends `r` as one line of compact JSON. When `file` is given the object starts
// with a "file" member, and when `message` is not 0 a "message" member follows it.
void append_json(std::string& out, const quenbase::phishing::AnalysisResult& r,
                 const std::string* file, std::size_t message);

// Appends the verdict, the advice and one line per finding.
void append_summary(std::string& out, const quenbase::phishing::AnalysisResult& r);

// Message text shown on a terminal: control characters (a hostile message may carry
// escape sequences or line breaks) become spaces, so every finding stays one line.
std::string printable(std::string_view s);

}  // namespace phishing_scan
