#include "quenbase/phishing/report.hpp"

#include "quenbase/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string_view>

namespace quenbase::phishing {
namespace {

namespace text = quenbase::text;

// Running text (advice, details, the closing note): a dark grey between BLACK and GREY.
constexpr pdfw::Colour RUNNING{0.25, 0.28, 0.32};

constexpr std::string_view PRODUCT = "Phishing Analyser";
constexpr std::string_view CLOSING_NOTE =
    "The message was analysed on this computer. It was not uploaded, and no copy of it is "
    "held anywhere. This report contains only the sender, the subject and the findings above.";

// Below this baseline a new finding starts a new page.
constexpr double BOTTOM_MARGIN = 110;
// y is a running sum of decimal fractions; a baseline that lands on the threshold
// by arithmetic must count as on it, not a rounding error past it.
constexpr double EPSILON = 1e-6;

pdfw::Colour verdict_colour(std::string_view verdict) {
  if (verdict == "Phishing") return pdfw::RED;
  if (verdict == "Suspicious") return pdfw::ORANGE;
  if (verdict == "Be careful") return pdfw::AMBER;
  return pdfw::GREEN;
}

// Full Unicode upper-casing by the root rules: the default locale's rules would
// turn "info" into "İNFO" for a Turkish user, which the PDF prints as "?NFO".
std::string upper(std::string_view word) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

pdfw::Pdf report(const quenbase::phishing::AnalysisResult& r) {
  pdfw::Pdf pdf(pdfw::A4);
  const double w = pdf.w();

  double y = pdf.header(PRODUCT, "Message assessment", r.verdict, pdfw::today());
  pdf.rect(48, y - 16, w - 96, 44, pdfw::WASH);
  pdf.text(62, y + 2, r.verdict, "F2", 14, verdict_colour(r.verdict));
  y += 46;

  y = pdf.paragraph(48, y, w - 96, r.advice, "F1", 9, RUNNING, 12.6);
  y += 8;

  for (const auto& [label, value] : {std::pair<std::string_view, std::string_view>{"From", r.from},
                                     {"Subject", r.subject}}) {
    if (value.empty()) continue;
    pdf.text(48, y, label, "F1", 8, pdfw::GREY);
    pdf.text(110, y, text::cut(value, 90), "F3", 8, pdfw::BLACK);
    y += 13;
  }

  y += 6;
  pdf.line(48, y, w - 48, y);
  y += 18;
  pdf.text(48, y, "WHAT WAS FOUND", "F2", 8, pdfw::GREY);
  y += 18;

  for (const auto& f : r.findings) {
    if (y > pdf.h() - BOTTOM_MARGIN + EPSILON) {
      pdf.add_page();
      y = pdf.header(PRODUCT, "Message assessment (continued)");
    }
    const pdfw::Colour c = pdfw::severity_colour(f.sev).value_or(pdfw::GREY);
    pdf.rect(48, y - 8, 3, 11, c);
    pdf.text(58, y, f.title, "F2", 9.5, pdfw::BLACK);
    pdf.text(w - 48, y, upper(f.sev), "F3", 7, c, "right");
    y += 13;
    y = pdf.paragraph(58, y, w - 116, f.detail, "F1", 8.5, RUNNING, 11.9);
    if (f.evidence && !f.evidence->empty())
      y = pdf.paragraph(58, y + 2, w - 116, text::cut(*f.evidence, 240), "F3", 7.5, pdfw::GREY,
                        10.5);
    y += 11;
  }

  y += 6;
  pdf.line(48, y, w - 48, y);
  pdf.paragraph(48, y + 18, w - 96, CLOSING_NOTE, "F1", 8, RUNNING, 11.2);
  pdf.footer();
  return pdf;
}

std::string default_report_name() { return "phishing-analysis-" + pdfw::today() + ".pdf"; }

}  // namespace quenbase::phishing
