/*
 * Tests a PDF writer by drawing on documents and comparing the page lines, the built bytes and the
 * saved files with literals worked out by hand. Drawing calls append lines to the current page,
 * build turns the pages into one string with a cross-reference table, and save puts that string on
 * disk. Helpers near the top parse a built file back into offsets and content streams, and hand
 * saved copies to qpdf and pdftotext as independent readers. Several tests change state of the
 * whole process, such as the locale, environment, umask and file-size limit, and put it back
 * before they end. Expected positions are in PDF space, measured from the bottom of the page,
 * while the drawing calls measure from the top.
 */
#include "quenbase/pdfw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quenbase/pdfw/format_p.hpp"
#include "quenbase/theme.hpp"
#include "tests/support/run.hpp"

namespace pdfw = quenbase::pdfw;
namespace fs = std::filesystem;
using pdfw::Pdf;

namespace {

// ---------------------------------------------------------------- helpers

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
  // and path_ is set from it only after the call has succeeded.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pdfw-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::system_error(errno, std::generic_category());
    path_ = tmpl;
  }
  // Gives the owner full access again before deleting, since a test may leave a folder here that
  // refuses writes and its contents could then not be removed. Errors go into ec because an
  // exception leaving a destructor would end the program.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // If the folder cannot be opened, the iterator equals the end iterator and the loop does
    // nothing. It covers the direct entries, not those deeper down.
    for (const auto& entry : fs::directory_iterator(path_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Lists the direct entries, folders included, sorted because a directory is read in no fixed
  // order. Comparing the full list is how the save tests notice a temporary file left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with expected content
  // fails rather than throws.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before the caller's next step.
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Command {
  int status;
  std::string output;  // standard output and standard error, as they came
};

// Both output streams end up in one string, so a failed check can print the tool's complaints
// beside its normal output.
Command run(const std::vector<std::string>& argv) {
  test_support::RunOptions merged;
  merged.err_into_out = true;
  const test_support::Ran ran = test_support::run(argv, merged);
  return {ran.status, ran.out + ran.err};
}

// Writes the document into a temporary file and has qpdf check its structure.
void expect_qpdf_clean(const Pdf& pdf) {
  // The folder lives until the function returns, which keeps the file in place while qpdf reads
  // it.
  TempDir dir;
  const std::string path = pdf.save(dir.file("check.pdf"));
  const Command check = run({"qpdf", "--check", path});
  // Three signs are needed together: exit status 0, no warning text, and the closing sentence qpdf
  // prints after it has read the streams too. The last one also fails if the command ran but
  // checked nothing.
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
      << check.output;
}

// The cross-reference table of a built file, checked entry by entry: every entry
// is 20 bytes, and each in-use entry points at the first digit of "N 0 obj".
std::vector<std::size_t> checked_offsets(const std::string& file) {
  // Searches from the end, as a PDF reader does. The checks here are EXPECT and not ASSERT because
  // the ASSERT macros work only in functions that return void.
  const std::size_t mark = file.rfind("startxref\n");
  EXPECT_NE(mark, std::string::npos);
  // The mark is 10 characters long, and stoul stops at the line feed after the number. For the
  // empty document this yields 726.
  const std::size_t xref = std::stoul(file.substr(mark + 10));
  EXPECT_EQ(file.compare(xref, 5, "xref\n"), 0);
  std::size_t pos = xref + 5;
  const std::size_t eol = file.find('\n', pos);
  // The line reads "0 9" for nine entries: the first object number, then the count, which includes
  // the free entry 0. Objects 1 to 8 are thus checked for a count of 9.
  const std::string subsection = file.substr(pos, eol - pos);
  EXPECT_EQ(subsection.rfind("0 ", 0), 0u);
  const std::size_t count = std::stoul(subsection.substr(2));
  pos = eol + 1;
  EXPECT_EQ(file.substr(pos, 20), "0000000000 65535 f \n");
  std::vector<std::size_t> offsets;
  // Entry i starts exactly 20 * i bytes into the table, so one entry of another length would shift
  // the ones after it and fail their checks. Entry 0 was compared above and is not in the returned
  // list.
  for (std::size_t i = 1; i < count; ++i) {
    const std::string entry = file.substr(pos + 20 * i, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << "entry " << i;
    // The ten digits are read in base 10, so leading zeros do no harm: "0000000015" gives 15.
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    // The 7 is the length of " 0 obj" with its line feed, added to the digits of the object
    // number.
    EXPECT_EQ(file.compare(offset, std::to_string(i).size() + 7, std::to_string(i) + " 0 obj\n"), 0)
        << "object " << i;
    offsets.push_back(offset);
  }
  // The trailer must follow the last entry directly, which proves that the count on the subsection
  // line matches the entries written.
  EXPECT_EQ(file.compare(pos + 20 * count, 8, "trailer\n"), 0);
  EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
  EXPECT_EQ(file.find('\r'), std::string::npos);
  return offsets;
}

// The content stream texts of a built file, in file order, with their /Length
// checked against the bytes between "stream\n" and "\nendstream".
std::vector<std::string> streams(const std::string& file) {
  std::vector<std::string> out;
  for (std::size_t pos = file.find("<< /Length "); pos != std::string::npos;
       pos = file.find("<< /Length ", pos + 1)) {
    // Both key strings are 11 characters long: this one up to the number, and the one below up to
    // the first stream byte.
    const std::size_t length = std::stoul(file.substr(pos + 11));
    const std::size_t begin = file.find(" >>\nstream\n", pos) + 11;
    // In an empty stream the line feed at begin is already the one before "endstream", so end
    // equals begin and the length is 0.
    const std::size_t end = file.find("\nendstream\n", begin);
    EXPECT_EQ(end - begin, length);
    out.push_back(file.substr(begin, end - begin));
  }
  return out;
}

// Sets (or with nullopt unsets) an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // gave. The name is kept as a pointer, so it must outlive the object, as a string literal does.
  // tzset is called because localtime_r need not look at a changed TZ by itself.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
    ::tzset();
  }
  // An unset variable is told apart from an empty one, so it goes back to being unset. Nested
  // objects undo their changes in reverse order.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Works out the date apart from the code under test, to be compared with what the footer and today
// give. The text takes 10 characters and a terminating zero, so 16 bytes suffice.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A document that uses every drawing operation, over two pages.
Pdf sample_document() {
  // The y returned by one block places the next, so a change in one height moves what follows. The
  // texts mix accents, parentheses, a dash, the euro sign, a bullet and a tab to send the escaping
  // through a real page.
  Pdf pdf;
  double y = pdf.header("Phishing Analyser", "Message assessment", "Suspicious", "2025-03-07");
  pdf.rect(48, y - 16, pdf.w() - 96, 44, pdfw::WASH);
  pdf.text(62, y + 2, "Suspicious", "F2", 14, pdfw::ORANGE);
  y = pdf.paragraph(48, y + 46, pdf.w() - 96,
                    "Treat this message with care. Do not open its links or attachments until "
                    "you have checked with the sender by another way, such as a phone number "
                    "you already know.",
                    "F1", 9, pdfw::Colour{0.25, 0.28, 0.32});
  pdf.text(48, y + 8, "From", "F1", 8, pdfw::GREY).text(110, y + 8, "Caf\u00e9 (menu) \u2014 5 \u20ac", "F3", 8);
  pdf.line(48, y + 20, pdf.w() - 48, y + 20);
  y = pdf.stat_strip(y + 60, {{3, "Critical", pdfw::RED}, {"n/a", "Signals", pdfw::GREY},
                              {12, "Links checked", pdfw::GREEN}});
  pdf.text(pdf.w() / 2, y, "Total", "F2", 10, pdfw::BLACK, "center");
  pdf.add_page();
  pdf.header("Phishing Analyser", "Message assessment (continued)");
  pdf.paragraph(58, 140, pdf.w() - 116, "Evidence: http://192.0.2.7/login \u2022 tab\there", "F3",
                7.5, pdfw::GREY);
  // The footer prints today's date, so the bytes of this document change at midnight.
  pdf.footer();
  return pdf;
}

// ---------------------------------------------------------------- file assembly

const std::string FONT_OBJECTS =
    "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
    "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>\nendobj\n"
    "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>\nendobj\n"
    "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>\nendobj\n";

// The offsets can be followed by hand. The version line has 9 bytes and the binary marker 6, so
// object 1 starts at 15; it is 49 bytes long, so object 2 starts at 64. The table starts at 726,
// and the 243 bytes from there to the end make 969. A new document already holds one empty page,
// objects 7 and 8.
TEST(PdfBuild, EmptyDocumentIsTheExact969Bytes) {
  const std::string expected =
      std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") +
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [8 0 R] /Count 1 >>\nendobj\n" +
      FONT_OBJECTS +
      "7 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"
      "8 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font "
      "<< /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >> >> /Contents 7 0 R >>\nendobj\n"
      "xref\n0 9\n"
      "0000000000 65535 f \n"
      "0000000015 00000 n \n"
      "0000000064 00000 n \n"
      "0000000121 00000 n \n"
      "0000000218 00000 n \n"
      "0000000320 00000 n \n"
      "0000000415 00000 n \n"
      "0000000515 00000 n \n"
      "0000000564 00000 n \n"
      "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n726\n%%EOF\n";
  const std::string file = Pdf().build();
  EXPECT_EQ(file.size(), 969u);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(checked_offsets(file),
            (std::vector<std::size_t>{15, 64, 121, 218, 320, 415, 515, 564}));
  expect_qpdf_clean(Pdf());
}

// The 261 extra bytes are 7 for " 10 0 R" in the page list, 49 for the empty stream, 163 for the
// page object, 40 for two table entries, and one more digit each in the subsection line and the
// trailer. The longer page list also moves objects 3 to 8 by 7.
TEST(PdfBuild, SecondEmptyPageGivesThe1230ByteFile) {
  Pdf pdf;
  EXPECT_EQ(&pdf.add_page(), &pdf);
  const std::string file = pdf.build();
  EXPECT_EQ(file.size(), 1230u);
  EXPECT_EQ(checked_offsets(file),
            (std::vector<std::size_t>{15, 64, 128, 225, 327, 422, 522, 571, 733, 782}));
  EXPECT_NE(file.find("2 0 obj\n<< /Type /Pages /Kids [8 0 R 10 0 R] /Count 2 >>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(file.find("9 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"), std::string::npos);
  EXPECT_NE(file.find("/Contents 9 0 R >>"), std::string::npos);
  EXPECT_NE(file.find("xref\n0 11\n"), std::string::npos);
  EXPECT_NE(file.find("<< /Size 11 /Root 1 0 R >>\nstartxref\n945\n%%EOF\n"), std::string::npos);
  expect_qpdf_clean(pdf);
}

TEST(PdfBuild, PagesKeepTheirOrderAndEmptyPagesStayListed) {
  Pdf pdf;
  pdf.text(48, 100, "first");
  pdf.add_page();  // left empty
  // add_page returns the document, and drawing then goes to the newest page, so these two calls
  // land on page three.
  pdf.add_page().text(48, 100, "third").rect(0, 0, 10, 10);
  ASSERT_EQ(pdf.pages().size(), 3u);
  // Compares addresses: ops must refer to the last page itself, not to a copy, since other tests
  // push lines through it.
  EXPECT_EQ(&pdf.ops(), &pdf.pages().back());

  const std::string file = pdf.build();
  // A page takes two objects, its stream and then the page, starting at 7 and 8, so the third page
  // is object 12.
  EXPECT_NE(file.find("/Kids [8 0 R 10 0 R 12 0 R] /Count 3"), std::string::npos);
  const auto texts = streams(file);
  ASSERT_EQ(texts.size(), 3u);
  // A y of 100 from the top of an 841.89 high page is written as 741.89. The rectangle further
  // down is placed by its lower edge: 841.89 - 0 - 10 = 831.89.
  EXPECT_EQ(texts[0], "BT /F1 10 Tf 0.100 0.120 0.150 rg 48.00 741.89 Td (first) Tj ET");
  EXPECT_EQ(texts[1], "");
  // Lines are joined by single line feeds, with none after the last.
  EXPECT_EQ(texts[2],
            "BT /F1 10 Tf 0.100 0.120 0.150 rg 48.00 741.89 Td (third) Tj ET\n"
            "0.100 0.120 0.150 rg 0.00 831.89 10.00 10.00 re f");
  checked_offsets(file);
  expect_qpdf_clean(pdf);
}

TEST(PdfBuild, OtherPageSizesAreWrittenWithTwoDecimalsOnEveryPage) {
  Pdf pdf({612, 792});
  pdf.add_page();
  EXPECT_EQ(pdf.w(), 612);
  EXPECT_EQ(pdf.h(), 792);
  const std::string file = pdf.build();
  std::size_t boxes = 0;
  // Counts the boxes, so a second page that fell back to the default size would leave the count at
  // 1.
  for (std::size_t pos = file.find("/MediaBox [0 0 612.00 792.00]"); pos != std::string::npos;
       pos = file.find("/MediaBox [0 0 612.00 792.00]", pos + 1))
    ++boxes;
  EXPECT_EQ(boxes, 2u);
  expect_qpdf_clean(pdf);
}

TEST(PdfBuild, ForeignLinesAreWrittenAsLatin1WithQuestionMarks) {
  Pdf pdf;
  // Lines that reach the page by other means than the drawing operations.
  pdf.ops().push_back("% snow \u2603 caf\u00e9 \U0001F600");
  // The byte C3 opens a two-byte sequence, but a space follows, so it stands alone and becomes one
  // question mark.
  pdf.ops().push_back("% broken \xC3 utf-8");
  const std::string file = pdf.build();
  const auto texts = streams(file);  // checks /Length against the bytes written
  ASSERT_EQ(texts.size(), 1u);
  // Here é is the raw byte E9, while the text operations write it as an octal escape. It took two
  // bytes in the pushed line and takes one in the file, so /Length has to be counted after the
  // conversion.
  EXPECT_EQ(texts[0], "% snow ? caf\xE9 ?\n% broken ? utf-8");
  checked_offsets(file);
  expect_qpdf_clean(pdf);
}

TEST(PdfBuild, IsPureAndSavingChangesNothing) {
  const Pdf pdf = sample_document();
  const std::string first = pdf.build();
  EXPECT_EQ(pdf.build(), first);
  TempDir dir;
  pdf.save(dir.file("a.pdf"));
  EXPECT_EQ(pdf.build(), first);
  // A separately drawn copy must match too, so nothing like a random identifier or a time of day
  // may enter the file.
  EXPECT_EQ(sample_document().build(), first);
}

TEST(PdfBuild, SampleDocumentPassesQpdfAndReadsBack) {
  const Pdf pdf = sample_document();
  const std::string file = pdf.build();
  checked_offsets(file);
  EXPECT_EQ(streams(file).size(), 2u);
  expect_qpdf_clean(pdf);

  TempDir dir;
  const std::string path = pdf.save(dir.file("sample.pdf"));
  // The final "-" sends the text to standard output. Reading it back as UTF-8 shows that the octal
  // escapes and the declared font encoding agree, which a comparison of bytes cannot.
  const Command text = run({"pdftotext", "-enc", "UTF-8", path, "-"});
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* expected :
       {"Quendry Phishing Analyser", "Message assessment", "Suspicious",
        "Caf\u00e9 (menu) \u2014 5 \u20ac", "Treat this message with care.", "Links checked",
        "Message assessment (continued)", "login \u2022 tab", "Generated "})
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
}

// ---------------------------------------------------------------- numbers and locale

TEST(PdfNumbers, FormattingMatchesPrintfInTheCLocale) {
  // Picked for rounding and sign. At two decimals 0.125 is an exact tie and goes to the even 0.12,
  // 2.675 is stored slightly low and gives 2.67, and -1e-7 keeps its sign as -0.00. 1e300 needs
  // 301 digits before the point, hence the large buffer.
  const double values[] = {0.0,    -0.0,     0.005,   0.015,       0.125,   0.375,  2.675,
                           1e-7,   -1e-7,    -0.004,  595.28,      841.89,  -3.14159,
                           99.995, 1e15 + 1, 123456789.125, 841.89 - 757.89 - 84, 1e300};
  for (const double v : values) {
    for (const int decimals : {2, 3}) {
      char expected[512];
      // A program starts in the C locale, so printf writes a decimal point here and can serve as
      // the reference.
      std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
      std::string got;
      pdfw::_put_fixed(got, v, decimals);
      EXPECT_EQ(got, expected) << v;
    }
  }
  // These lie around the limits of %g, which keeps six significant digits: 100000 stays plain but
  // 1e6 becomes 1e+06, 0.0001 stays plain but 1e-5 becomes 1e-05, and 12.3456789 becomes 12.3457.
  const double sizes[] = {17, 9.5, 7.5, 10, 0.1, 100000, 1e6, 1234567, 0.0001, 1e-5, 12.3456789, 8.25};
  for (const double v : sizes) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", v);
    std::string got;
    pdfw::_put_general(got, v);
    EXPECT_EQ(got, expected) << v;
  }
}

// Switches the C and C++ locales to German, as a GUI toolkit would, for one scope.
class GermanLocale {
 public:
  GermanLocale() {
    // The C call reports a missing locale by returning null, whereas constructing the C++ locale
    // would throw, so the C++ one is built only after this has succeeded.
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (active_) std::locale::global(std::locale("de_DE.UTF-8"));
  }
  // Goes back to the plain C locale, whatever was set before the object was made.
  ~GermanLocale() {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

TEST(PdfNumbers, DecimalCommaLocaleChangesNoByte) {
  const std::string date = local_date();
  const std::string plain = sample_document().build();
  std::string german;
  {
    // The block ends the German locale before the comparisons below run, and leaving through a
    // skip or a failed assertion restores it as well.
    GermanLocale locale;
    if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
    // Proves that the locale really is in force; otherwise two equal builds would say nothing.
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.2f", 595.28);
    ASSERT_STREQ(probe, "595,28") << "the locale does not use a decimal comma";
    german = sample_document().build();
  }
  // A footer drawn after midnight would differ for a reason unrelated to the locale.
  if (local_date() != date) GTEST_SKIP() << "the date changed between the two builds";
  EXPECT_EQ(german, plain);
  EXPECT_EQ(german.find("595,28"), std::string::npos);
}

// ---------------------------------------------------------------- escaping and widths

TEST(PdfText, EscapingFollowsTheRulesInOrder) {
  // In the first case the backslash has to be doubled before the parentheses get theirs; the other
  // way round, the added backslashes would be doubled too. The escapes are octal codes of the
  // WinAnsi encoding: é is byte E9, 233, written as 351, and the long dash is byte 97, 151,
  // written as 227.
  const std::pair<std::string, std::string> cases[] = {
      {"a\\b(c)", "a\\\\b\\(c\\)"},
      {"plain ASCII ~ text 123", "plain ASCII ~ text 123"},
      {"\t", "    "},
      {"a\nb\rc", "a?b?c"},
      {"\x01\x1F\x7F", "???"},
      {"\u00e4 \u00f1 \u00df \u00c9", "? ? ? ?"},  // Latin-1 letters the fonts cannot show
      {"\u00e9", "\\351"},
      {"\u2014", "\\227"},
      {"\u20ac\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u00b7\u00e9\u00e8\u00e0\u00fc\u00f6\u00d7\u00b0",
       "\\200\\221\\222\\223\\224\\225\\226\\227\\267\\351\\350\\340\\374\\366\\327\\260"},
      {"\U0001F600", "?"},             // one character, one question mark
      {"\xFF\xC3(", "??\\("},          // ill-formed bytes, one mark each
      {"\xE2\x80", "??"},              // cut-off sequence
      {"\xC0\xAF", "??"},              // overlong "/"
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(pdfw::_esc(input), expected) << input;
}

TEST(PdfText, WidthCountsCodePointsBeforeEscaping) {
  struct Case {
    std::string text;
    std::string font;
    double size;
    double expected;
  };
  // The width is characters times size times a fixed factor: 0.54 for F2, 0.6 for F3 and F4, and
  // 0.5 for F1 and the unknown F9. Five characters in F2 at size 10 give 27. The case with é, the
  // euro sign and two parentheses gives 4 * 6 = 24, though its escaped form has 12 characters.
  const Case cases[] = {
      {"abcde", "F2", 10, 27},
      {"abcde", "F9", 10, 25},
      {"abcde", "F1", 10, 25},
      {"abcde", "F3", 10, 30},
      {"abcde", "F4", 10, 30},
      {"a\tb", "F1", 10, 15},          // the tab is one character, though four spaces are drawn
      {"\u00e9\u20ac((", "F3", 10, 24},  // four characters, whatever their escaped length
      {"", "F1", 10, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(pdfw::width_of(c.text, c.font, c.size), c.expected) << c.text;
  // The defaults amount to 5 points a character, the same as F1 at size 10.
  EXPECT_DOUBLE_EQ(pdfw::width_of("abcd"), 20);
  EXPECT_EQ(pdfw::severity_colour("medium"), pdfw::AMBER);
  EXPECT_EQ(pdfw::severity_colour("info"), pdfw::GREY);
  // The lookup is case-sensitive and has no fallback colour, so the caller decides what an unknown
  // word gets.
  EXPECT_EQ(pdfw::severity_colour("Critical"), std::nullopt);
}

// ---------------------------------------------------------------- drawing

TEST(PdfDraw, TextRectAndLineTemplates) {
  Pdf pdf;
  EXPECT_EQ(&pdf.text(48, 100, "Caf\u00e9 (menu) \u2014 5 \u20ac"), &pdf);
  pdf.line(48, 300, 547.28, 300);
  // "Total" is 5 * 0.54 * 10 = 27 wide, so centring on 100 starts it at 86.50 and right alignment
  // at 73.00.
  pdf.text(100, 200, "Total", "F2", 10, pdfw::BLACK, "center");
  pdf.text(100, 200, "Total", "F2", 10, pdfw::BLACK, "right");
  pdf.text(100, 200, "Total", "F2", 10, pdfw::BLACK, "justify");  // counts as left
  // A PDF rectangle is placed by its lower edge, so y becomes 841.89 - 20 - 40 = 781.89.
  pdf.rect(10, 20, 30.5, 40, pdfw::RED);
  pdf.line(0, 0, 1, 1, pdfw::NAVY, 2.345);
  pdf.text(0, 0, "x", "F3", 9.5, pdfw::WHITE);
  // Colours have three decimals and coordinates two, while font sizes are written in their
  // shortest form, as in 10 and 9.5. Fills and text set their colour with rg, strokes with RG.
  const std::vector<std::string> expected = {
      "BT /F1 10 Tf 0.100 0.120 0.150 rg 48.00 741.89 Td (Caf\\351 \\(menu\\) \\227 5 \\200) Tj ET",
      "0.800 0.830 0.860 RG 0.60 w 48.00 541.89 m 547.28 541.89 l S",
      "BT /F2 10 Tf 0.100 0.120 0.150 rg 86.50 641.89 Td (Total) Tj ET",
      "BT /F2 10 Tf 0.100 0.120 0.150 rg 73.00 641.89 Td (Total) Tj ET",
      "BT /F2 10 Tf 0.100 0.120 0.150 rg 100.00 641.89 Td (Total) Tj ET",
      "0.850 0.240 0.240 rg 10.00 781.89 30.50 40.00 re f",
      "0.043 0.129 0.243 RG 2.35 w 0.00 841.89 m 1.00 840.89 l S",
      "BT /F3 9.5 Tf 1.000 1.000 1.000 rg 0.00 841.89 Td (x) Tj ET",
  };
  EXPECT_EQ(pdf.ops(), expected);
  expect_qpdf_clean(pdf);
}

TEST(PdfDraw, HeaderLines) {
  // The band is 84 high, so its lower edge is at 841.89 - 84 = 757.89, and the strip of 3 sits
  // right under it at 754.89. The title and subtitle baselines are 40 and 60 below the top.
  const std::vector<std::string> four = {
      "0.043 0.129 0.243 rg 0.00 757.89 595.28 84.00 re f",
      "0.980 0.750 0.180 rg 0.00 754.89 595.28 3.00 re f",
      "BT /F2 17 Tf 1.000 1.000 1.000 rg 48.00 801.89 Td (Quendry Phishing Analyser) Tj ET",
      "BT /F1 9.5 Tf 0.650 0.750 0.850 rg 48.00 781.89 Td (Message assessment) Tj ET",
  };
  // The right-hand texts end at 595.28 - 48 = 547.28. Ten characters of F2 at 11 are 59.4 wide and
  // start at 487.88; ten of F3 at 8 are 48 wide and start at 499.28.
  const std::string right_top =
      "BT /F2 11 Tf 0.980 0.750 0.180 rg 487.88 801.89 Td (Suspicious) Tj ET";
  const std::string right_bottom =
      "BT /F3 8 Tf 0.650 0.750 0.850 rg 499.28 781.89 Td (2025-03-07) Tj ET";

  Pdf plain;
  // Returns the y at which content may begin, 40 below the band of 84.
  EXPECT_EQ(plain.header("Phishing Analyser", "Message assessment"), 124);
  EXPECT_EQ(plain.ops(), four);

  Pdf both;
  both.header("Phishing Analyser", "Message assessment", "Suspicious", "2025-03-07");
  auto six = four;
  six.push_back(right_top);
  six.push_back(right_bottom);
  EXPECT_EQ(both.ops(), six);

  Pdf bottom_only;
  // An empty upper text draws nothing, and the lower one keeps its place instead of moving up.
  bottom_only.header("Phishing Analyser", "Message assessment", "", "2025-03-07");
  auto five = four;
  five.push_back(right_bottom);
  EXPECT_EQ(bottom_only.ops(), five);

  Pdf letter({612, 792});
  EXPECT_EQ(letter.header("Phishing Analyser", "Message assessment"), 124);
  // The band follows the document's own size: 792 - 84 = 708, over the full width of 612.
  EXPECT_EQ(letter.ops().front(), "0.043 0.129 0.243 rg 0.00 708.00 612.00 84.00 re f");

  // Drawing goes to the current page only.
  plain.add_page();
  plain.header("Phishing Analyser", "Message assessment (continued)");
  EXPECT_EQ(plain.pages().front(), four);
  EXPECT_EQ(plain.ops().size(), 4u);
}

TEST(PdfDraw, FooterDrawsTheNoteAndTheDate) {
  const std::string date = local_date();
  // "Generated " and the date make 20 characters of 4.5 points, 90 in all, so the text starts at
  // 547.28 - 90 = 457.28.
  const std::string date_line =
      "BT /F3 7.5 Tf 0.420 0.450 0.500 rg 457.28 40.00 Td (Generated " + date + ") Tj ET";
  for (const std::string note : {"", "Own note"}) {
    Pdf pdf;
    pdf.footer(note);
    // The date was the same before and after the drawing, so the footer must have used it too.
    if (local_date() != date) GTEST_SKIP() << "the date changed during the test";
    const std::string shown =
        note.empty() ? "Quendry  \\267  " + std::string(quenbase::theme::SITE_HOST) : note;
    const std::vector<std::string> expected = {
        "BT /F1 7.5 Tf 0.420 0.450 0.500 rg 48.00 40.00 Td (" + shown + ") Tj ET", date_line};
    EXPECT_EQ(pdf.ops(), expected);
  }
  Pdf defaults, empty;
  defaults.footer();
  empty.footer("");
  EXPECT_EQ(defaults.ops(), empty.ops());
}

TEST(PdfDraw, StatStrip) {
  Pdf pdf;
  const std::string thirty(30, 'c');
  // The strip starts 16 above the given y and is 46 high, hence 841.89 - 184 - 46 = 611.89, and
  // the y returned is 62 further down. A short label moves the next column on by 100. The label of
  // 30 characters is 120 wide, so the column after it starts 160 further, at 322 instead of 262.
  EXPECT_EQ(pdf.stat_strip(200, {{3, "Critical", pdfw::RED},
                                 {"n/a", thirty, pdfw::GREY},
                                 {12u, "Short", pdfw::GREEN}}),
            262);
  const std::vector<std::string> expected = {
      "0.960 0.970 0.980 rg 48.00 611.89 499.28 46.00 re f",
      "BT /F2 16 Tf 0.850 0.240 0.240 rg 62.00 639.89 Td (3) Tj ET",
      "BT /F1 8 Tf 0.420 0.450 0.500 rg 62.00 623.89 Td (Critical) Tj ET",
      "BT /F2 16 Tf 0.420 0.450 0.500 rg 162.00 639.89 Td (n/a) Tj ET",
      "BT /F1 8 Tf 0.420 0.450 0.500 rg 162.00 623.89 Td (" + thirty + ") Tj ET",
      "BT /F2 16 Tf 0.200 0.600 0.350 rg 322.00 639.89 Td (12) Tj ET",
      "BT /F1 8 Tf 0.420 0.450 0.500 rg 322.00 623.89 Td (Short) Tj ET",
  };
  EXPECT_EQ(pdf.ops(), expected);

  Pdf empty;
  // With no items the background is still drawn and the y still moves on by 62.
  EXPECT_EQ(empty.stat_strip(50, {}), 112);
  EXPECT_EQ(empty.ops().size(), 1u);
}

// ---------------------------------------------------------------- paragraphs

struct Drawn {
  std::string body;  // the escaped text between the parentheses
  std::string y;     // the PDF y as written
};

// Works only on pages whose lines are all text operations. The first " Td (" ends the coordinates,
// so the number before it is the y, and cutting 7 characters from the end removes ") Tj ET".
std::vector<Drawn> drawn(const Pdf& pdf) {
  std::vector<Drawn> out;
  for (const std::string& op : pdf.ops()) {
    const std::size_t td = op.find(" Td (");
    const std::size_t y = op.rfind(' ', td - 1) + 1;
    out.push_back({op.substr(td + 5, op.size() - td - 5 - 7), op.substr(y, td - y)});
  }
  return out;
}

TEST(PdfParagraph, WorkedExampleWithItsExactLines) {
  Pdf pdf;
  // Characters are 5 wide, so "aaa bbb" takes 35, and adding " ccc" would make 55, over the limit
  // of 50. The leading is 1.4 * 10 = 14, and two lines move y from 170 to 198.
  EXPECT_DOUBLE_EQ(pdf.paragraph(48, 170, 50, "aaa bbb ccc ddd", "F1", 10), 198);
  const std::vector<std::string> expected = {
      "BT /F1 10 Tf 0.100 0.120 0.150 rg 48.00 671.89 Td (aaa bbb) Tj ET",
      "BT /F1 10 Tf 0.100 0.120 0.150 rg 48.00 657.89 Td (ccc ddd) Tj ET",
  };
  EXPECT_EQ(pdf.ops(), expected);
}

TEST(PdfParagraph, GreedyFillCases) {
  struct Case {
    const char* name;
    std::string text;
    double max_width;
    double size;
    std::optional<double> leading;
    // These hold the escaped form, as drawn reads it from the page.
    std::vector<std::string> lines;
    double returned;  // from y = 100
  };
  const std::string long_word(30, 'x');
  // At size 10 a character of F1 is 5 wide, so a limit of 50 holds exactly ten. The words of three
  // accented letters make 7 characters, 35 wide, and just fit, where counting their 13 bytes would
  // have broken the line. Text without words draws nothing and leaves y at 100.
  const Case cases[] = {
      {"empty", "", 50, 10, std::nullopt, {}, 100},
      {"only white space", " \t\n\r\u00a0\u3000\u2009 ", 50, 10, std::nullopt, {}, 100},
      {"line exactly as wide fits", "aaaaa bbbb", 50, 10, std::nullopt, {"aaaaa bbbb"}, 114},
      {"one char more breaks", "aaaaa bbbbb", 50, 10, std::nullopt, {"aaaaa", "bbbbb"}, 128},
      {"a lone long word overruns", long_word, 50, 10, std::nullopt, {long_word}, 114},
      {"a long word stands alone", "aa " + long_word + " bb", 50, 10, std::nullopt,
       {"aa", long_word, "bb"}, 142},
      {"all white space separates, ends dropped",
       "  one\ttwo\nthree\u00a0four\u3000five\r\nsix  ", 1000, 10, std::nullopt,
       {"one two three four five six"}, 114},
      {"zero-width space is not white space", "a\u200bb c", 1000, 10, std::nullopt, {"a?b c"}, 114},
      {"width counts code points, not bytes", "\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 35, 10,
       std::nullopt, {"\\351\\351\\351 \\351\\351\\351"}, 114},
      {"zero leading means size times 1.4", "aaaa bbbb", 20, 10, 0.0, {"aaaa", "bbbb"}, 128},
      {"explicit leading", "aaaa bbbb", 20, 10, 20.0, {"aaaa", "bbbb"}, 140},
  };
  for (const Case& c : cases) {
    Pdf pdf;
    const double y = pdf.paragraph(48, 100, c.max_width, c.text, "F1", c.size, pdfw::BLACK, c.leading);
    // Adding the leading line by line gathers rounding errors, so an exact comparison would be too
    // strict.
    EXPECT_NEAR(y, c.returned, 1e-9) << c.name;
    std::vector<std::string> bodies;
    for (const Drawn& d : drawn(pdf)) bodies.push_back(d.body);
    EXPECT_EQ(bodies, c.lines) << c.name;
  }
}

TEST(PdfParagraph, DefaultsAndBaselines) {
  Pdf pdf;
  // Defaults: F1 at 9 points, leading 12.6, BLACK; the first baseline is y itself.
  const double y = pdf.paragraph(48, 100, 40, "aaaa bbbb cccc");
  EXPECT_NEAR(y, 100 + 3 * 12.6, 1e-9);
  const auto lines = drawn(pdf);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].y, "741.89");
  EXPECT_EQ(lines[1].y, "729.29");
  EXPECT_EQ(lines[2].y, "716.69");
  EXPECT_EQ(pdf.ops()[0], "BT /F1 9 Tf 0.100 0.120 0.150 rg 48.00 741.89 Td (aaaa) Tj ET");
}

// ---------------------------------------------------------------- dates

TEST(PdfDate, TodayIsTheLocalCalendarDateWhateverTheEnvironment) {
  // Zones far either side of UTC put the local date a day apart from UTC for
  // hours of every day; a build-reproducibility timestamp is no date source.
  const char* zones[] = {"UTC0", "KIR-14", "HST10"};
  const std::optional<std::string> epochs[] = {std::nullopt, "0", "1741305600"};
  // POSIX zone strings count hours west of Greenwich, so KIR-14 is 14 hours ahead of UTC and HST10
  // is 10 hours behind.
  for (const char* zone : zones) {
    EnvVar tz("TZ", zone);
    for (const auto& epoch : epochs) {
      EnvVar var("SOURCE_DATE_EPOCH", epoch);
      // The date is taken on both sides of the call, so a midnight in between cannot fail the
      // test.
      const std::string before = local_date();
      const std::string got = pdfw::today();
      const std::string after = local_date();
      EXPECT_TRUE(got == before || got == after)
          << got << " in " << zone << " with SOURCE_DATE_EPOCH " << epoch.value_or("(unset)");
      EXPECT_EQ(got.size(), 10u);
    }
  }
}

// ---------------------------------------------------------------- saving

TEST(PdfSave, WritesTheBuiltBytesAndReplacesAnEarlierFile) {
  TempDir dir;
  const std::string path = dir.file("report.pdf");
  write_file(path, "an earlier, longer file that must not leave any trailing bytes behind");
  // A fixed umask makes the mode of a new file predictable: 0666 less 022 is 0644. The earlier
  // file gets 0640, which differs from that, so kept permissions cannot be mistaken for fresh
  // ones.
  const mode_t old_umask = ::umask(022);
  ::chmod(path.c_str(), 0640);
  const Pdf pdf = sample_document();
  EXPECT_EQ(pdf.save(path), path);
  EXPECT_EQ(read_file(path), pdf.build());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its permissions";

  const std::string fresh = dir.file("new.pdf");
  Pdf().save(fresh);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file gets 0666 less the umask";
  ::umask(old_umask);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"new.pdf", "report.pdf"}));
}

TEST(PdfSave, ThroughASymbolicLinkReplacesItsTarget) {
  TempDir dir;
  const std::string real = dir.file("real.pdf");
  const std::string link = dir.file("link.pdf");
  write_file(real, "old");
  fs::create_symlink(real, link);
  Pdf().save(link);
  // A rename onto the link's own path would have replaced the link by a regular file and left the
  // target with its old text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), Pdf().build());
}

TEST(PdfSave, APipeOrADeviceIsWrittenToNotReplaced) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is already there lets the writer open the pipe at once; the
  // file is far smaller than the pipe's buffer.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Pdf pdf = sample_document();
  EXPECT_EQ(pdf.save(fifo), fifo);
  std::string got;
  char buf[4096];
  // The writer has closed the pipe by now, so read returns 0 once the buffered bytes are used up,
  // and the loop ends without waiting.
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(got, pdf.build());
  // Still a pipe, so save wrote into it and did not rename a regular file over it.
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A character device (a null device of its own; making one needs root).
  const std::string device = dir.file("null.pdf");
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  EXPECT_EQ(Pdf().save(device), device);
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"null.pdf", "pipe.pdf"}));
}

// The message that save throws for `path`, or nullopt when it succeeds.
std::optional<std::string> save_error(const std::string& path) {
  try {
    Pdf().save(path);
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

TEST(PdfSave, FailuresCarryTheSystemMessageAndLeaveNothingBehind) {
  TempDir dir;
  const std::string missing = dir.file("no-such-folder/report.pdf");
  // The message names the path the caller gave, not a temporary one, followed by the system's own
  // text.
  EXPECT_EQ(save_error(missing), missing + ": No such file or directory");

  // The rename fails after the temporary file was written in full.
  const std::string folder = dir.file("taken");
  fs::create_directory(folder);
  EXPECT_EQ(save_error(folder), folder + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});
}

TEST(PdfSave, AFullDiskLeavesTheEarlierFileWhole) {
  TempDir dir;
  const std::string path = dir.file("report.pdf");
  const std::string earlier = "earlier report";
  write_file(path, earlier);

  // A file-size limit makes the write fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of this signal ends the process. With the signal ignored, the write returns
  // an error that save can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without special rights.
  rlimit small = old;
  // The empty document has 969 bytes, so the write stops before its end.
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and the limit lifted before the checks, because the limit holds for the
  // whole process and could cut off the test's own output to a file.
  const auto error = save_error(path);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, path + ": File too large");
  EXPECT_EQ(read_file(path), earlier);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"report.pdf"});
}

// Saves to `path` in a child process without root's privileges (root may write
// anywhere) and returns what save threw, or "saved"; nullopt when the child
// cannot give up its privileges.
std::optional<std::string> save_error_unprivileged(const std::string& path) {
  // The child has its own copy of memory, so its result comes back through this pipe. The failure
  // texts returned below match no expected message and so fail the caller's comparison.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(fds[0]);
    // The group goes first, since a process that has given up root can no longer change it. Status
    // 77 is a private sign to the parent that this step failed. A run that is not root skips the
    // change.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
    const std::string message = save_error(path).value_or("saved");
    // The child leaves through _exit, which runs no destructors, so its copy of the caller's
    // TempDir does not delete the folder the parent still uses.
    const ssize_t written = ::write(fds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string message;
  char buf[512];
  // read returns 0 only when no write end is open, which is why the parent closes its own first.
  // Reading before waitpid also keeps a child with a long message from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status has meaning only after a normal exit, so WIFEXITED is asked first in both
  // checks.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return message;
}

TEST(PdfSave, NoPermissionIsReportedAndTheEarlierFileStays) {
  TempDir dir;
  // mkdtemp gives access to the owner alone. The child may run under another user and needs the
  // execute bit to reach the folders inside.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string locked = dir.file("locked");
  const std::string open = dir.file("open");
  fs::create_directory(locked);
  fs::create_directory(open);
  const std::string in_locked = locked + "/report.pdf";
  const std::string protected_file = open + "/report.pdf";
  // Both files are written before the permissions are tightened, as a test run without root could
  // not create them afterwards.
  write_file(in_locked, "earlier");
  write_file(protected_file, "earlier");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // A folder anyone may write to, holding a write-protected file.
  fs::permissions(open, fs::perms::all);
  // Replacing a file by rename needs write permission on the folder, not on the file. The expected
  // refusal therefore means that save respects the protection of the target itself.
  fs::permissions(protected_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  for (const std::string& path : {in_locked, protected_file}) {
    const auto message = save_error_unprivileged(path);
    if (!message) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(*message, path + ": Permission denied");
    EXPECT_EQ(read_file(path), "earlier");
    const fs::path folder = fs::path(path).parent_path();
    // One entry is the earlier file alone, so the refused save left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
  }
}

}  // namespace
