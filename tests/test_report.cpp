/*
 * Draws assessment reports from hand-made analysis results and checks the PDF operator lines they
 * produce, page by page. The layout is reckoned downwards from the top of the page, so expected
 * positions are written as layout values and turned into PDF coordinates before they are looked up
 * as text. Most checks search a page for a line holding given fragments; one test compares a whole
 * page, and the last saves a file and has outside tools read it back. Positions build on each
 * other: the number of advice lines and the presence of sender and subject move everything below
 * them, so a change in spacing shifts expected values in several tests.
 */
#include "quenbase/phishing/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unistd.h>

#include "quenbase/theme.hpp"
#include "tests/support/run.hpp"

namespace {

using quenbase::phishing::report;
using quenbase::phishing::AnalysisResult;
using quenbase::phishing::F;
using quenbase::phishing::Finding;
using ::testing::HasSubstr;

// A4 height in points. PDF counts y from the bottom edge, so layout y 126 becomes 841.89 - 126 =
// 715.89.
constexpr double PAGE_H = 841.89;

// A PDF y coordinate for a layout y, as the writer prints it.
std::string at(double y) {
  // Two decimals must match the writer's own rounding, because positions are compared as text and
  // not as numbers.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", PAGE_H - y);
  return buf;
}

// Fills both sender and subject, so with advice of two lines the first finding's title stands at
// 271.2. The page break tests start their sums from that value.
AnalysisResult sample(std::vector<Finding> findings) {
  AnalysisResult r;
  // The verdict has to be taken before the findings are moved into the result below, since a
  // moved-from vector no longer holds them reliably.
  std::tie(r.verdict, r.advice) = quenbase::phishing::_verdict(findings);
  r.from = "\"PayPal Service\" <service@paypa1.example>";
  r.subject = "Your account is limited";
  r.findings = std::move(findings);
  return r;
}

// Takes a string rather than a char because an accented letter is two bytes in UTF-8, which the
// fill constructor of std::string cannot repeat.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The first operator line of `page` that contains every needle.
std::string line_with(const std::vector<std::string>& page, std::vector<std::string> needles) {
  // Needles may stand in any order within the line. When nothing matches the result is empty,
  // which the tests use to show that a text is absent; when several lines match, the earliest
  // drawn wins.
  for (const auto& line : page) {
    bool all = true;
    for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
    if (all) return line;
  }
  return {};
}

// Today in local time as year, month and day, the form the report prints in its header and footer.
// The text takes 10 characters and a terminator, so 16 bytes are enough.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Compares the complete page, so an added, missing or reordered operator fails here even when the
// looser searches of the other tests still pass.
TEST(Report, OneFindingReportLineByLine) {
  AnalysisResult r;
  r.verdict = "Suspicious";
  r.advice = "Check it.";
  r.from = "a@b.example";
  r.subject = "Hi";
  r.findings = {F("medium", "Title", "Detail text.", "ev")};
  const std::string date = local_date();
  const auto pdf = report(r);
  // The date is read before and after drawing. If both readings agree, the report must carry that
  // same date; if midnight fell between them, the expected text could be wrong through no fault of
  // the report.
  if (local_date() != date) GTEST_SKIP() << "the date changed while the report was drawn";
  ASSERT_EQ(pdf.pages().size(), 1u);
  // A rectangle is given by its lower left corner, so the box from 108 to 152 starts at 841.89 -
  // 152 = 689.89 and is 44 high. Right-aligned text ends at 595.28 - 48 = 547.28: in F3 a
  // character is 0.6 of the size wide, so MEDIUM at 7 points takes 6 * 4.2 = 25.2 and begins at
  // 522.08.
  const std::vector<std::string> expected = {
      // The header band with the verdict and the date at its right.
      "0.043 0.129 0.243 rg 0.00 757.89 595.28 84.00 re f",
      "0.980 0.750 0.180 rg 0.00 754.89 595.28 3.00 re f",
      "BT /F2 17 Tf 1.000 1.000 1.000 rg 48.00 801.89 Td (Quendry Phishing Analyser) Tj ET",
      "BT /F1 9.5 Tf 0.650 0.750 0.850 rg 48.00 781.89 Td (Message assessment) Tj ET",
      "BT /F2 11 Tf 0.980 0.750 0.180 rg 487.88 801.89 Td (Suspicious) Tj ET",
      "BT /F3 8 Tf 0.650 0.750 0.850 rg 499.28 781.89 Td (" + date + ") Tj ET",
      // The verdict box, 108 to 152, and the verdict at 126.
      "0.960 0.970 0.980 rg 48.00 689.89 499.28 44.00 re f",
      "BT /F2 14 Tf 0.900 0.530 0.150 rg 62.00 715.89 Td (Suspicious) Tj ET",
      // Advice at 170, one line; sender and subject at 190.6 and 203.6.
      "BT /F1 9 Tf 0.250 0.280 0.320 rg 48.00 671.89 Td (Check it.) Tj ET",
      "BT /F1 8 Tf 0.420 0.450 0.500 rg 48.00 651.29 Td (From) Tj ET",
      "BT /F3 8 Tf 0.100 0.120 0.150 rg 110.00 651.29 Td (a@b.example) Tj ET",
      "BT /F1 8 Tf 0.420 0.450 0.500 rg 48.00 638.29 Td (Subject) Tj ET",
      "BT /F3 8 Tf 0.100 0.120 0.150 rg 110.00 638.29 Td (Hi) Tj ET",
      // Rule at 222.6, section title at 240.6.
      "0.800 0.830 0.860 RG 0.60 w 48.00 619.29 m 547.28 619.29 l S",
      "BT /F2 8 Tf 0.420 0.450 0.500 rg 48.00 601.29 Td (WHAT WAS FOUND) Tj ET",
      // The finding: bar, title and severity at 258.6, detail at 271.6, evidence at 285.5.
      "0.980 0.750 0.180 rg 48.00 580.29 3.00 11.00 re f",
      "BT /F2 9.5 Tf 0.100 0.120 0.150 rg 58.00 583.29 Td (Title) Tj ET",
      "BT /F3 7 Tf 0.980 0.750 0.180 rg 522.08 583.29 Td (MEDIUM) Tj ET",
      "BT /F1 8.5 Tf 0.250 0.280 0.320 rg 58.00 570.29 Td (Detail text.) Tj ET",
      "BT /F3 7.5 Tf 0.420 0.450 0.500 rg 58.00 556.39 Td (ev) Tj ET",
      // Closing rule at 313, the note from 331 in lines of 11.2, then the footer.
      "0.800 0.830 0.860 RG 0.60 w 48.00 528.89 m 547.28 528.89 l S",
      "BT /F1 8 Tf 0.250 0.280 0.320 rg 48.00 510.89 Td (The message was analysed on this "
      "computer. It was not uploaded, and no copy of it is held anywhere. This report contains) "
      "Tj ET",
      "BT /F1 8 Tf 0.250 0.280 0.320 rg 48.00 499.69 Td (only the sender, the subject and the "
      "findings above.) Tj ET",
      "BT /F1 7.5 Tf 0.420 0.450 0.500 rg 48.00 40.00 Td (Quendry  \\267  " +
          std::string(quenbase::theme::SITE_HOST) + ") Tj ET",
      "BT /F3 7.5 Tf 0.420 0.450 0.500 rg 457.28 40.00 Td (Generated " + date + ") Tj ET",
  };
  EXPECT_EQ(pdf.pages()[0], expected);
}

TEST(Report, VerdictColours) {
  // The last case is a verdict outside the known wording, which falls back to the same green as
  // the harmless one.
  const std::pair<std::string, std::string> cases[] = {
      {"Phishing", "0.850 0.240 0.240 rg"},
      {"Suspicious", "0.900 0.530 0.150 rg"},
      {"Be careful", "0.980 0.750 0.180 rg"},
      {"Nothing obviously wrong", "0.200 0.600 0.350 rg"},
      {"Something else", "0.200 0.600 0.350 rg"},
  };
  for (const auto& [verdict, colour] : cases) {
    AnalysisResult r;
    r.verdict = verdict;
    const auto pdf = report(r);
    const auto& ops = pdf.pages()[0];
    // The verdict is drawn twice on the page, so the font size tells the two apart: 14 in the box,
    // 11 in the header.
    EXPECT_THAT(line_with(ops, {"(" + verdict + ") Tj", "/F2 14"}),
                HasSubstr("/F2 14 Tf " + colour + " 62.00 715.89 Td"))
        << verdict;
    // The header's upper right text is amber whatever the verdict.
    EXPECT_THAT(line_with(ops, {"(" + verdict + ") Tj", "/F2 11"}),
                HasSubstr("0.980 0.750 0.180 rg"))
        << verdict;
  }
}

TEST(Report, SeverityWordsAreCapitalisedByTheRootRules) {
  // A Turkish default locale would upper-case "i" as a dotted capital, which the
  // PDF cannot show.
  UErrorCode status = U_ZERO_ERROR;
  // The ICU default locale belongs to the whole process, so it is kept here to be put back after
  // drawing.
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Two of these words contain the letter i, which Turkish rules would change. The sharp s has no
  // single capital under the root rules and becomes SS, so that word grows by one letter.
  const auto pdf = report(sample({F("critical", "a", "d"), F("info", "b", "d"),
                                  F("good", "c", "d"), F("stra\u00dfe", "e", "d")}));
  // Restored before the expectations run, so a failing one cannot leave the Turkish locale to
  // later tests.
  icu::Locale::setDefault(before, status);
  const auto& ops = pdf.pages()[0];
  for (const char* word : {"(CRITICAL)", "(INFO)", "(GOOD)", "(STRASSE)"})
    EXPECT_FALSE(line_with(ops, {"/F3 7 Tf", word}).empty()) << word;
}

TEST(Report, FirstPageFollowsTheWorkedExample) {
  auto r = sample({F("critical", "A link points somewhere other than it says",
                     "The text reads as one address and the link goes to another.",
                     "paypal.com  ->  evil.example")});
  ASSERT_EQ(r.verdict, "Phishing");  // its advice wraps to two lines at 9 points
  auto pdf = report(r);
  ASSERT_EQ(pdf.pages().size(), 1u);
  const auto& ops = pdf.pages()[0];

  // Advice starts at 170 and its two lines take 12.6 each, then 8 of space: 170 + 25.2 + 8 =
  // 203.2. The subject follows 13 lower.
  EXPECT_EQ(line_with(ops, {"(From) Tj"}),
            "BT /F1 8 Tf 0.420 0.450 0.500 rg 48.00 " + at(203.2) + " Td (From) Tj ET");
  EXPECT_THAT(line_with(ops, {"(Subject) Tj"}), HasSubstr("48.00 " + at(216.2) + " Td"));
  // Sender and subject values share font, size and x, so the y coordinate is what picks out the
  // subject here.
  EXPECT_THAT(line_with(ops, {"/F3 8 Tf", at(216.2)}), HasSubstr("110.00 " + at(216.2)));
  // Two rules are drawn on the page and the search returns the upper one. It lies 13 + 6 below the
  // subject, at 235.2; the section title and the first finding follow at steps of 18.
  EXPECT_EQ(line_with(ops, {" RG "}),
            "0.800 0.830 0.860 RG 0.60 w 48.00 " + at(235.2) + " m 547.28 " + at(235.2) + " l S");
  EXPECT_EQ(line_with(ops, {"(WHAT WAS FOUND)"}),
            "BT /F2 8 Tf 0.420 0.450 0.500 rg 48.00 " + at(253.2) + " Td (WHAT WAS FOUND) Tj ET");
  EXPECT_THAT(line_with(ops, {"(A link points"}), HasSubstr("/F2 9.5 Tf 0.100 0.120 0.150 rg 58.00 " + at(271.2)));
  // The marker bar runs from 263.2 to 274.2: its lower edge is at 274.2.
  EXPECT_EQ(line_with(ops, {"3.00 11.00 re f"}),
            "0.850 0.240 0.240 rg 48.00 " + at(274.2) + " 3.00 11.00 re f");
  EXPECT_THAT(line_with(ops, {"(CRITICAL)"}), HasSubstr("/F3 7 Tf 0.850 0.240 0.240 rg"));
  // The verdict box and the verdict itself.
  EXPECT_EQ(line_with(ops, {"499.28 44.00 re f"}),
            "0.960 0.970 0.980 rg 48.00 " + at(152) + " 499.28 44.00 re f");
  EXPECT_EQ(line_with(ops, {"(Phishing) Tj", "/F2 14"}),
            "BT /F2 14 Tf 0.850 0.240 0.240 rg 62.00 " + at(126) + " Td (Phishing) Tj ET");
}

TEST(Report, WithoutFindingsOrSenderTheRulesFollowTheAdvice) {
  // Sender and subject stay empty, and their rows must then take no height at all.
  AnalysisResult r;
  std::tie(r.verdict, r.advice) = quenbase::phishing::_verdict({});
  auto pdf = report(r);
  const auto& ops = pdf.pages()[0];
  int advice_lines = 0;
  // Counts the lines instead of assuming two, so a reworded advice does not break the sums below.
  // The needle does not match the 9.5 point text of the header. With two lines the advice ends at
  // 195.2, the rule is at 209.2, the section title at 227.2 and the closing rule at 251.2.
  for (const auto& l : ops) advice_lines += l.find("/F1 9 Tf") != std::string::npos;
  ASSERT_GE(advice_lines, 2);
  const double advice_end = 170 + advice_lines * 12.6;
  const double rule = advice_end + 8 + 6;  // 14 below the advice
  const double section = rule + 18;
  EXPECT_THAT(line_with(ops, {"(WHAT WAS FOUND)"}), HasSubstr(at(section)));
  std::vector<std::string> rules;
  for (const auto& l : ops)
    if (l.find(" RG ") != std::string::npos) rules.push_back(l);
  // One rule above the section title and one closing rule, with no other between them although
  // there are no findings.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_THAT(rules[0], HasSubstr("48.00 " + at(rule) + " m"));
  EXPECT_THAT(rules[1], HasSubstr("48.00 " + at(section + 24) + " m"));  // 24 below the title
  EXPECT_THAT(line_with(ops, {"(The message was analysed"}), HasSubstr(at(section + 24 + 18)));
  // A clean verdict is green in its box; the header's right text stays amber.
  EXPECT_THAT(line_with(ops, {"(Nothing obviously wrong) Tj", "/F2 14"}),
              HasSubstr("0.200 0.600 0.350 rg"));
  EXPECT_THAT(line_with(ops, {"(Nothing obviously wrong) Tj", "/F2 11"}),
              HasSubstr("0.980 0.750 0.180 rg"));
}

// Sender and subject are cut at 90 characters and evidence at 240, while a title of 150 stays
// whole. The brackets in the expected text pin the exact length, since a longer string would not
// close there.
TEST(Report, CutsSenderAndEvidenceButNeverTitles) {
  const std::string long_title(150, 'T');
  auto r = sample({F("oddity", long_title, "detail", std::string(300, 'e')),
                    F("low", "accented", "detail", repeat("\u00e9", 300))});
  r.from = std::string(100, 'f');
  r.subject = repeat("\u00fc", 100);  // cuts count characters, not bytes
  auto pdf = report(r);
  const auto& ops = pdf.pages()[0];
  EXPECT_THAT(line_with(ops, {"/F3 8 Tf", "110.00"}), HasSubstr("(" + std::string(90, 'f') + ")"));
  // The writer prints non-ASCII letters as octal escapes of one byte, so \374 is the u with
  // diaeresis and \351 the e with acute. Counting UTF-8 bytes would have kept only 45 of them here
  // and 120 in the evidence below.
  EXPECT_THAT(line_with(ops, {"/F3 8 Tf", "110.00", "\\374"}),
              HasSubstr("(" + repeat("\\374", 90) + ")"));
  EXPECT_THAT(line_with(ops, {"/F3 7.5 Tf", "\\351"}), HasSubstr("(" + repeat("\\351", 240) + ")"));
  EXPECT_THAT(line_with(ops, {"/F2 9.5 Tf"}), HasSubstr("(" + long_title + ")"));
  // 240 code points of evidence, a single word, stand on one line.
  EXPECT_THAT(line_with(ops, {"/F3 7.5 Tf"}), HasSubstr("(" + std::string(240, 'e') + ")"));
  // An unknown severity word is grey, in capitals, right-aligned at the margin.
  EXPECT_THAT(line_with(ops, {"(ODDITY)"}), HasSubstr("/F3 7 Tf 0.420 0.450 0.500 rg"));
}

TEST(Report, LongReportsBreakPagesBetweenFindings) {
  std::vector<Finding> findings;
  for (int i = 0; i < 40; ++i)
    findings.push_back(F("high", "Finding " + std::to_string(i), "One line of detail.", "evidence"));
  auto pdf = report(sample(findings));
  const auto& pages = pdf.pages();
  ASSERT_GE(pages.size(), 2u);

  // Each finding advances y by 13 + 11.9 + (2 + 10.5) + 11 = 48.4 from 271.2.
  int on_first = 0;
  // Mirrors the break rule: a finding stays while its title baseline is at or above 731.89. The
  // tenth title is at 271.2 + 9 * 48.4 = 706.8 and the next would be at 755.2, so ten fit and
  // Finding 10 opens the second page. The tiny margin absorbs rounding in the repeated addition.
  for (double y = 271.2; y <= 731.89 + 1e-9; y += 48.4) ++on_first;
  // The closing bracket in the needle matters: without it, Finding 1 would also match Finding 10.
  EXPECT_FALSE(line_with(pages[0], {"(Finding " + std::to_string(on_first - 1) + ")"}).empty());
  EXPECT_TRUE(line_with(pages[0], {"(Finding " + std::to_string(on_first) + ")"}).empty());
  EXPECT_THAT(line_with(pages[1], {"(Finding " + std::to_string(on_first) + ")"}),
              HasSubstr("58.00 " + at(124)));

  for (std::size_t p = 1; p < pages.size(); ++p) {
    // Brackets inside a PDF string are escaped with a backslash, so the needle has to carry the
    // backslashes too.
    EXPECT_FALSE(line_with(pages[p], {"(Message assessment \\(continued\\))"}).empty());
    EXPECT_TRUE(line_with(pages[p], {"/F2 11 Tf"}).empty()) << "no verdict on page " << p;
  }
  // Covers each page but the last, where the note and footer belong. Written as p + 1 < size, it
  // needs no subtraction from an unsigned size.
  for (std::size_t p = 0; p + 1 < pages.size(); ++p) {
    EXPECT_TRUE(line_with(pages[p], {"(Generated "}).empty()) << "footer on page " << p;
    EXPECT_TRUE(line_with(pages[p], {"(The message was analysed"}).empty());
  }
  EXPECT_FALSE(line_with(pages.back(), {"(Generated "}).empty());
  EXPECT_FALSE(line_with(pages.back(), {"(The message was analysed"}).empty());
}

// A finding's height plays no part in the decision: one whose title just fits is kept, however far
// its detail and evidence reach below. The two cases land 0.09 before and 0.01 after the limit.
TEST(Report, ThePageBreakTestIsOnTheTitleBaselineAlone) {
  // Finding heights: detail only 35.9, evidence only 36.5, both 48.4.
  const Finding detail_only = F("high", "d", "One line of detail.");
  const Finding evidence_only = F("high", "e", "", "evidence");
  const Finding both = F("high", "b", "One line of detail.", "evidence");
  // The three counts say how many findings of each height come before the one under test, which
  // together set its baseline. The page index starts at 0.
  struct Case {
    const char* name;
    bool with_subject;
    int detail_only, evidence_only, both;
    std::size_t page;  // the page that the last finding is drawn on
    double drawn_y;    // and the baseline of its title there
  };
  // Leaving out the subject takes away its row of 13, which moves the first title from 271.2 to
  // 258.2. Sums this close to the limit could not be reached as simply with one starting point.
  const Case cases[] = {
      // 271.2 + 2 * 35.9 + 8 * 36.5 + 2 * 48.4 = 731.8: not past 731.89, stays.
      {"just above the threshold", true, 2, 8, 2, 0, 731.8},
      // 258.2 + 9 * 36.5 + 3 * 48.4 = 731.9: past it, a new page from 124.
      {"just past the threshold", false, 0, 9, 3, 1, 124},
  };
  for (const Case& c : cases) {
    std::vector<Finding> findings;
    findings.insert(findings.end(), c.detail_only, detail_only);
    findings.insert(findings.end(), c.evidence_only, evidence_only);
    findings.insert(findings.end(), c.both, both);
    // Long enough to wrap, and whole on its page even where it runs past 731.89.
    findings.push_back(F("high", "Edge", std::string(200, 'x') + " " + std::string(200, 'y'), "tail"));
    auto r = sample(findings);
    if (!c.with_subject) r.subject.clear();
    const auto pdf = report(r);
    // The exact count also shows that the closing note and footer follow the last finding without
    // a further page.
    ASSERT_EQ(pdf.pages().size(), c.page + 1) << c.name;
    const auto& page = pdf.pages()[c.page];
    EXPECT_THAT(line_with(page, {"(Edge) Tj"}), HasSubstr("58.00 " + at(c.drawn_y) + " Td")) << c.name;
    EXPECT_FALSE(line_with(page, {"(tail) Tj"}).empty()) << c.name;
    EXPECT_FALSE(line_with(page, {"(The message was analysed"}).empty()) << c.name;
    EXPECT_FALSE(line_with(page, {"(Generated "}).empty()) << c.name;
  }
}

TEST(Report, SavedFilePassesQpdfAndHoldsTheAssessment) {
  auto r = sample({F("critical", "Executable attachment: invoice.exe",
                     "This file type runs code. Legitimate business mail almost never carries one.",
                     "invoice.exe"),
                   F("good", "SPF passed", "The sending server is allowed.")});
  // A folder of this run's own, so that runs by several users or at once do not meet.
  std::string made = (std::filesystem::temp_directory_path() / "quendry-report-test-XXXXXX").string();
  // The call replaces the X characters in the string itself, so the folder name may be read from
  // it only afterwards.
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path dir = made;
  const auto path = (dir / "report.pdf").string();
  report(r).save(path);

  // Exit status 0 is demanded because qpdf reports warnings, not just errors, through a non-zero
  // status.
  const test_support::Ran check = test_support::run({QPDF_BIN, "--check", path});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const auto txt = (dir / "report.txt").string();
  const test_support::Ran text = test_support::run({PDFTOTEXT_BIN, "-layout", path, txt});
  ASSERT_EQ(text.status, 0) << text.err;
  std::ifstream in(txt);
  // The extra brackets around the first iterator keep this from being read as a function
  // declaration. Line breaks stay in the text, so a phrase looked for below must stand on one
  // printed line.
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(body, HasSubstr("Phishing"));
  EXPECT_THAT(body, HasSubstr("Executable attachment: invoice.exe"));
  EXPECT_THAT(body, HasSubstr("CRITICAL"));
  EXPECT_THAT(body, HasSubstr("SPF passed"));
  EXPECT_THAT(body, HasSubstr("no copy of it is held anywhere"));
  std::filesystem::remove_all(dir);
}

}  // namespace
