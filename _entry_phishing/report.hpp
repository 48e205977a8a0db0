// The assessment report: one AnalysisResult drawn as a PDF document. No Qt, so the
// command-line companion writes the very same report as the window.
#pragma once

#include "quenbase/pdfw.hpp"
#include "quenbase/phishing.hpp"

#include <string>

namespace entry_phishing {

// The A4 report of `r`, fully drawn and ready to save. Reads nothing but `r` and
// the date (pdfw::today()).
quenbase::pdfw::Pdf report(const quenbase::phishing::AnalysisResult& r);

// "phishing-analysis-YYYY-MM-DD.pdf" for today's date.
std::string default_report_name();

}  // namespace entry_phishing
