// The assessment report: one AnalysisResult drawn as a PDF document. A library of
// its own beside the engine (which draws nothing), without Qt, so that the window
// and the command-line companion write the very same report.
#pragma once

#include "quenbase/pdfw.hpp"
#include "quenbase/phishing.hpp"

#include <string>

namespace quenbase::phishing {

// The A4 report of `r`, fully drawn and ready to save. Reads nothing but `r` and
// the date (pdfw::today()).
pdfw::Pdf report(const AnalysisResult& r);

// "phishing-analysis-YYYY-MM-DD.pdf" for today's date.
std::string default_report_name();

}  // namespace quenbase::phishing
