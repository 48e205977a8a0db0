// Which parts give the readable text and the HTML, and how the analysis falls back
// to the whole paste when no part gives any.
#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/checks_p.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ph = quenbase::phishing;
namespace mime = quenbase::mime;

namespace {

using Pair = std::pair<std::string, std::string>;

// The first text of the pair is the readable one, the second the HTML. Calling the selection
// directly keeps out the fallback that a full analysis adds when both are empty.
Pair body_of(const std::string& message) { return ph::_body_text(mime::parse_message(message)); }

// A multipart/mixed message around the given parts (each: its headers, a blank line, its body).
std::string multipart(const std::vector<std::string>& parts, const std::string& type = "mixed") {
  std::string m = "From: a@b.example\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/" + type +
                  "; boundary=\"XX\"\n\npreamble\n";
  // The newline after a part belongs to the next delimiter, not to the part. So "Hello" is
  // expected without a line end, and a part that stops at its blank line has an empty body.
  for (const std::string& p : parts) m += "--XX\n" + p + "\n";
  return m + "--XX--\n";
}

// Asks for at least one finding with exactly this title; repeats and other findings go unnoticed.
bool has_title(const ph::AnalysisResult& r, const std::string& title) {
  return std::any_of(r.findings.begin(), r.findings.end(),
                     [&](const ph::Finding& f) { return f.title == title; });
}

}  // namespace

// Each kind has one slot, filled by its first non-empty part. When only HTML turns up, the
// readable text is made from it: each tag becomes one space and entities stay as they are, so
// "<p>Hi <b>you</b>" reads " Hi  you ".
TEST(BodyText, TakesTheFirstNonEmptyPartOfEachKind) {
  struct Case {
    const char* name;
    std::string message;
    Pair expected;
  };
  const std::vector<Case> cases = {
      {"plain and HTML alternatives",
       multipart({"Content-Type: text/plain\n\nHello", "Content-Type: text/html\n\n<p>Hello</p>"},
                 "alternative"),
       {"Hello", "<p>Hello</p>"}},
      {"an empty first plain part leaves the slot open",
       multipart({"Content-Type: text/plain\n\n", "Content-Type: text/plain\n\nsecond"}),
       {"second", ""}},
      {"a text attachment ahead of the message text wins",
       multipart({"Content-Type: text/plain; name=notes.txt\nContent-Disposition: attachment\n\nnotes",
                  "Content-Type: text/plain\n\nbody"}),
       {"notes", ""}},
      {"parts of an enclosed message count",
       multipart({"Content-Type: image/png\n\nxx",
                  "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/plain\n\ninner text"}),
       {"inner text", ""}},
      {"a later plain part with an unknown charset is never decoded",
       multipart({"Content-Type: text/plain\n\nfirst", "Content-Type: text/plain; charset=x-no-such\n\nsecond"}),
       {"first", ""}},
      {"no Content-Type reads as plain text", "From: a@b.example\nSubject: s\n\nplain body", {"plain body", ""}},
      {"a single-part message is its own only part",
       "Content-Type: text/html\n\n<p>Hi <b>you</b> &amp; me</p>",
       {" Hi  you  &amp; me ", "<p>Hi <b>you</b> &amp; me</p>"}},
      {"a multipart type without a boundary stays one text of another type",
       "Content-Type: multipart/mixed\n\n--XX\nContent-Type: text/plain\n\nhidden\n", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_of(c.message), c.expected);
  }
}

// The HTML slot is still open when the second part comes, so that part is decoded, and the failure
// also empties the plain text already taken. A second plain part would do no harm, its slot being
// full by then.
TEST(BodyText, AnUnknownCharsetSpoilsBothTexts) {
  const std::string message =
      multipart({"Content-Type: text/plain\n\nfine", "Content-Type: text/html; charset=x-no-such\n\n<p>x</p>"});
  EXPECT_EQ(body_of(message), Pair("", ""));
}

TEST(BodyText, WithoutAnyTextTheWholePasteIsBodyAndMaybeHtml) {
  // The unknown charset leaves no text, so the headers are read as body: their address
  // is examined and the paste, which holds "<A ", is scanned for anchors as well.
  const std::string message =
      "From: a@b.example\nSubject: hello\nX-Tracking: http://evil.tk/\nMIME-Version: 1.0\n"
      "Content-Type: multipart/alternative; boundary=\"XX\"\n\n"
      "--XX\nContent-Type: text/plain\n\nfine\n"
      "--XX\nContent-Type: text/html; charset=x-no-such\n\n"
      "<A href=\"http://evil.example/\">http://bank.example/</A>\n--XX--\n";
  const ph::AnalysisResult r = ph::analyse(message);
  // The .tk address stands only in the X-Tracking header, so this finding shows that the headers
  // were searched too.
  EXPECT_TRUE(has_title(r, "Link on a high-abuse top-level domain"));
  EXPECT_TRUE(has_title(r, "A link points somewhere other than it says"));
}

// What follows the tag name decides: a space in the first paste, a newline in the second. Capitals
// do not matter, since "<A " is enough to start the anchor scan.
TEST(BodyText, APasteWithoutHtmlIsScannedOnlyWhenItHoldsAnAnchorWithASpace) {
  const std::string anchor = "href=\"http://evil.example/\">http://bank.example/</a>";
  const std::string prose = "Dear customer, please look at this link today.\n";
  EXPECT_TRUE(has_title(ph::analyse(prose + "<A " + anchor),
                        "A link points somewhere other than it says"));
  EXPECT_FALSE(has_title(ph::analyse(prose + "<a\n" + anchor),
                         "A link points somewhere other than it says"));
}

// The readable text is made from the HTML here, so the address stands in both inputs of the link
// check.
TEST(BodyText, HtmlOnlyMessageMeetsEachVisibleAddressTwiceButReportsItOnce) {
  const std::string message =
      "From: a@b.example\nSubject: s\nContent-Type: text/html\n\n<p>Visit http://evil.tk/ now</p>";
  const ph::AnalysisResult r = ph::analyse(message);
  // Counted, because has_title would also accept the finding twice.
  EXPECT_EQ(std::count_if(r.findings.begin(), r.findings.end(),
                          [](const ph::Finding& f) { return f.title == "Link on a high-abuse top-level domain"; }),
            1);
}
