#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;
namespace text = quenbase::text;
using ph::Finding;
using std::string;
using std::vector;

namespace {

// The exact text users see; the dash is a non-ASCII character, so a change of wording or encoding
// fails the test.
const string TOO_SHORT = "Paste the email \u2014 headers too, if you can get them.";

vector<string> titles(const ph::AnalysisResult& r) {
  vector<string> out;
  for (const auto& f : r.findings) out.push_back(f.title);
  return out;
}

// Compares whole titles, so a finding that is reworded has to be changed here as well. That
// matters most for the EXPECT_FALSE checks, which would go on passing with an outdated title.
bool has_title(const ph::AnalysisResult& r, const string& title) {
  const auto t = titles(r);
  return std::find(t.begin(), t.end(), title) != t.end();
}

string repeat(const string& s, int n) {
  string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The invariants every result keeps, whatever the message.
void expect_well_formed(const ph::AnalysisResult& r) {
  ASSERT_EQ(r.counts.size(), 6u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.counts[i].first, ph::SEVERITIES[i]);
    const auto n = std::count_if(r.findings.begin(), r.findings.end(),
                                 [&](const Finding& f) { return f.sev == r.counts[i].first; });
    EXPECT_EQ(r.counts[i].second, n);
    total += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(total, r.findings.size());
  EXPECT_TRUE(ph::_in_result_order(r.findings));
  EXPECT_EQ(std::make_pair(r.verdict, r.advice), ph::_verdict(r.findings));
  EXPECT_LE(text::length(r.from), 200u);
  EXPECT_LE(text::length(r.subject), 200u);
  for (const auto& f : r.findings) {
    if (f.evidence) {
      EXPECT_FALSE(f.evidence->empty()) << f.title;
    }
  }
}

}  // namespace

TEST(Analyse, RejectsPastesShorterThanTwentyCodePoints) {
  // Absent and empty input, whitespace including Unicode spaces, and 19 characters with and
  // without padding. The last case shows that the limit counts code points, since its 38 bytes
  // would pass a limit in bytes.
  const std::optional<string> rejected[] = {
      std::nullopt,
      "",
      " \t\r\n ",
      "\u00a0\u3000\u2003\n",
      string(19, 'x'),
      "  \n" + string(19, 'x') + "\n\u3000",
      repeat("\u00e9", 19),  // 38 bytes, 19 code points
  };
  for (const auto& raw : rejected) {
    try {
      ph::analyse(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
      // Reached only when analyse did not throw. value_or keeps the message printable for the
      // absent case.
      ADD_FAILURE() << "accepted: " << raw.value_or("<absent>");
    } catch (const ph::InputError& e) {
      EXPECT_EQ(e.what(), TOO_SHORT);
    }
  }
  // The other side of the limit: exactly 20 code points are accepted, again with padding and with
  // two-byte letters. None of these has a header, so headers_present must stay false.
  for (const string& raw : {string(20, 'x'), "\n\n " + string(20, 'x') + " \n", repeat("\u00e9", 20)}) {
    const auto r = ph::analyse(raw);
    expect_well_formed(r);
    EXPECT_FALSE(r.headers_present);
  }
}

TEST(Analyse, HeadersAndSenderValues) {
  // from_domain tells two cases apart: nullopt when there is no sender address to take a domain
  // from, and an empty string when there is one but its domain comes to nothing.
  struct Case {
    string raw;
    bool headers_present;
    string from, subject;
    std::optional<string> from_domain;
  };
  const Case cases[] = {
      // Blank lines before the headers are trimmed away.
      {"\n\n  \nFrom: Bank <news@Bank.Example>\nSubject: Statement\n\nHello, your statement is ready.",
       true, "Bank <news@Bank.Example>", "Statement", "bank.example"},
      // A "From " separator line first.
      {"From MAILER-DAEMON Mon Jan  1 00:00:00 2024\nFrom: a@one.example\nSubject: hi\n\nbody text here",
       true, "a@one.example", "hi", "one.example"},
      // Prose first: no headers at all.
      {"Dear customer,\nFrom: a@one.example\nYour parcel is waiting.", false, "", "", std::nullopt},
      // A header named Urgent is still no sender header.
      {"Urgent: act now\n\nYour parcel is waiting for you.", false, "", "", std::nullopt},
      // Two From headers: the first one counts.
      {"From: first@one.example\nFrom: second@two.example\n\nSome body text.", true, "first@one.example", "",
       "one.example"},
      // An empty From header: absent for headers_present, empty `from`.
      {"From:\nX-Mailer: thing\n\nSome body text goes here.", false, "", "", std::nullopt},
      {"From:\nReceived: from mx.example\n\nSome body text goes here.", true, "", "", std::nullopt},
      // A domain of dots only is empty text: a value, though no check counts it.
      {"From: x@...\nSubject: hi\n\nSome body text goes here.", true, "x@...", "hi", ""},
      // The display name's address supplies the sender domain.
      {"From: =?utf-8?q?service=40bank.example?= <a@evil.example>\n\nSome body text goes here.", true,
       "\"service@bank.example\" <a@evil.example>", "", "bank.example"},
  };
  for (const auto& c : cases) {
    const auto r = ph::analyse(c.raw);
    expect_well_formed(r);
    EXPECT_EQ(r.headers_present, c.headers_present) << c.raw;
    EXPECT_EQ(r.from, c.from) << c.raw;
    EXPECT_EQ(r.subject, c.subject) << c.raw;
    EXPECT_EQ(r.from_domain, c.from_domain) << c.raw;
  }
}

// An encoded word standing as the local part must not choose the sender domain.
TEST(Analyse, EncodedLocalPartDoesNotChooseTheSenderDomain) {
  // `finding` is a title that appears only if the literal domain after the last @ was taken. Had
  // the decoded word been used, both domains would agree and the mismatch would go unreported.
  struct Case {
    string headers, from, from_domain, finding;
  };
  const Case cases[] = {
      // Decoded, the local part would read rite1@reset.jp, the Reply-To's domain.
      {"From: =?iso-2022-jp?B?cml0ZTFAcmVzZXQuanA=?=@p6044-ipad22marunouchi.tokyo.ocn.ne.jp\n"
       "Reply-To: rite1@reset.jp\n",
       "=?iso-2022-jp?B?cml0ZTFAcmVzZXQuanA=?=@p6044-ipad22marunouchi.tokyo.ocn.ne.jp",
       "p6044-ipad22marunouchi.tokyo.ocn.ne.jp", "Replies go to a different domain"},
      // Decoded, it would read x@evil.example, the envelope sender's domain.
      {"From: =?utf-8?B?eEBldmlsLmV4YW1wbGU=?=@paypal.com\nReturn-Path: <bounce@evil.example>\n",
       "=?utf-8?B?eEBldmlsLmV4YW1wbGU=?=@paypal.com", "paypal.com",
       "Envelope sender does not match the From address"},
  };
  for (const auto& c : cases) {
    // The case headers end in a newline, so the Subject line joins the same header block.
    const auto r = ph::analyse(c.headers + "Subject: hello\n\nSome body text goes here.");
    expect_well_formed(r);
    EXPECT_EQ(r.from, c.from);
    EXPECT_EQ(r.from_domain, c.from_domain);
    EXPECT_TRUE(has_title(r, c.finding)) << c.headers;
  }
}

TEST(Analyse, AuthenticationNoteFollowsHeadersPresent) {
  // A Subject line counts as headers even when no blank line separates it from the text. Plain
  // prose does not, and neither does a line that merely has the shape of a header, such as
  // "Urgent: act now".
  EXPECT_TRUE(has_title(ph::analyse("Subject: Quarterly numbers\nHere are the quarterly numbers."),
                        "No Authentication-Results header"));
  EXPECT_FALSE(has_title(ph::analyse("Here are the quarterly numbers, as promised."),
                         "No Authentication-Results header"));
  EXPECT_FALSE(has_title(ph::analyse("Urgent: act now\nHere are the quarterly numbers."),
                         "No Authentication-Results header"));
}

TEST(Analyse, LongValuesAreCutButTheDomainComesFromTheWhole) {
  // 230 two-byte letters push the address past the 200 code points that are kept, yet the domain
  // must still be found.
  const string name = repeat("\u00e9", 230);
  const auto r = ph::analyse("From: " + name + " <a@bank.example>\nSubject: " + repeat("s\u00fc", 150) +
                             "\n\nSome body text.");
  // The cut falls between characters: 200 letters of two bytes make 400 bytes. The subject has 300
  // code points, and 100 repeats of its two-letter unit are the 200 that remain.
  EXPECT_EQ(r.from, name.substr(0, 2 * 200));
  EXPECT_EQ(r.subject, repeat("s\u00fc", 100));
  EXPECT_EQ(r.from_domain, "bank.example");
}

TEST(Analyse, WordingSeesTheWholeSubject) {
  // The phrase starts after 210 letters, beyond the 200 that the result's subject keeps, so it can
  // only be found in the uncut subject.
  const string subject = repeat("x", 210) + " reply within 24 hours";
  const auto r = ph::analyse("Subject: " + subject + "\n\nHello, see you at lunch.");
  const auto it = std::find_if(r.findings.begin(), r.findings.end(),
                               [](const Finding& f) { return f.title == "Pressure tactics in the wording"; });
  ASSERT_NE(it, r.findings.end());
  EXPECT_EQ(it->sev, "low");
  // The evidence is limited to 140 characters and here consists only of the filler before the
  // phrase.
  EXPECT_EQ(it->evidence, repeat("x", 140));
}

TEST(Analyse, BodyAndHtmlFallBackToTheWholePaste) {
  // No body at all: the whole paste, headers included, is the text the link checks read.
  EXPECT_TRUE(has_title(ph::analyse("Subject: see http://192.0.2.7/login now\nX-Other: y\n"),
                        "Link goes to a bare IP address"));
  // A readable body: header addresses are not looked at.
  EXPECT_FALSE(has_title(ph::analyse("Subject: see http://192.0.2.7/login now\n\nJust a plain body."),
                         "Link goes to a bare IP address"));

  // An unknown charset leaves no readable text; the paste is then scanned as HTML when it
  // holds "<a " in any letter case.
  const string head = "Subject: hi\nContent-Type: text/plain; charset=x-no-such-charset\n\n";
  // The visible text names bank.example while the target is evil.example, which is the mismatch
  // the finding reports.
  const string link = "href=\"http://evil.example/\">http://bank.example/</a>";
  for (const string& opener : {string("<a "), string("<A ")}) {
    const auto t = titles(ph::analyse(head + opener + link));
    // Counted rather than merely looked up, so that one link reported twice would fail.
    EXPECT_EQ(std::count(t.begin(), t.end(), "A link points somewhere other than it says"), 1) << opener;
  }
  // A newline after "<a" instead of a space does not start the HTML scan, although it would be a
  // valid tag.
  EXPECT_FALSE(has_title(ph::analyse(head + "<a\n" + link), "A link points somewhere other than it says"));
}

TEST(Analyse, FindingsAreSortedStablyAndCounted) {
  // Chosen so that the checks produce their findings out of severity order, with the passed DMARC
  // ahead of the brand and domain findings.
  const auto r = ph::analyse(
      "From: Pay <a@paypal-login.xyz>\n"
      "Return-Path: <b@mailer.example>\n"
      "Authentication-Results: mx.example; spf=fail; dmarc=pass\n"
      "Subject: Lunch\n\nSee you at noon.");
  expect_well_formed(r);
  // Produced as envelope (high), SPF (high), DMARC passed (good), brand (high), TLD (medium).
  vector<std::pair<string, string>> sender;
  // Link and wording findings are left out, so the list below depends on the sender checks alone.
  for (const auto& f : r.findings)
    if (f.title.find("Link") == string::npos && f.title != "Pressure tactics in the wording")
      sender.emplace_back(f.sev, f.title);
  // The three high findings must keep the order in which they were produced, which an unstable
  // sort would not guarantee. The good one moves from third place to last.
  const vector<std::pair<string, string>> expected = {
      {"high", "Envelope sender does not match the From address"},
      {"high", "SPF check failed (fail)"},
      {"high", "Sender domain imitates paypal"},
      {"medium", "Sender is on a high-abuse top-level domain"},
      {"good", "DMARC passed"},
  };
  EXPECT_EQ(sender, expected);
  // Two or more high findings are enough for this verdict; no critical one is needed.
  EXPECT_EQ(r.verdict, "Phishing");
}

TEST(Verdict, Boundaries) {
  // Reduces a list of severities to the verdict's name; title and detail are placeholders.
  const auto of = [](std::initializer_list<const char*> sevs) {
    vector<Finding> fs;
    for (const char* s : sevs) fs.push_back(ph::F(s, "t", "d"));
    return ph::_verdict(fs).first;
  };
  // One critical or two high findings mean phishing, wherever they stand in the list. A single
  // high or two medium ones are suspicious, and good findings do not offset them. A single medium
  // asks for care.
  EXPECT_EQ(of({"critical"}), "Phishing");
  EXPECT_EQ(of({"high", "good", "high"}), "Phishing");
  EXPECT_EQ(of({"high", "low", "info", "good", "good"}), "Suspicious");
  EXPECT_EQ(of({"medium", "low", "medium"}), "Suspicious");
  EXPECT_EQ(of({"medium", "info"}), "Be careful");
  EXPECT_EQ(of({}), "Nothing obviously wrong");
  // Low, info and good never raise the verdict, and neither do unknown names. Matching is
  // case-sensitive, so "HIGH" counts as unknown.
  EXPECT_EQ(of({"low", "info", "good", "bogus", "HIGH"}), "Nothing obviously wrong");

  // A single high finding gives the suspicious verdict, whose advice is compared in full.
  const auto [verdict, advice] = ph::_verdict({ph::F("high", "t", "d")});
  EXPECT_EQ(advice,
            "Treat this as hostile until proven otherwise. Do not use any link in it \u2014 if you have an "
            "account with the sender, go there by typing the address yourself and check whether anything "
            "is actually waiting.");
}

TEST(Severity, OrderValues) {
  // Known severities rank from 0 to 5 with the worst first. Anything else, including a different
  // letter case or an empty name, gets 9 and so sorts after them all.
  const std::pair<const char*, int> cases[] = {{"critical", 0}, {"high", 1}, {"medium", 2}, {"low", 3},
                                               {"info", 4},     {"good", 5}, {"High", 9},  {"", 9}};
  for (const auto& [sev, order] : cases) EXPECT_EQ(ph::severity_order(sev), order) << sev;
  EXPECT_EQ(ph::F("info", "t", "d").evidence, std::nullopt);
}

// Every real message goes through without any failure other than the too-short paste.
TEST(Analyse, EveryCorpusMessage) {
  const auto files = test_support::corpus_files();
  // A checkout without the corpus skips the test instead of failing it.
  if (files.empty()) GTEST_SKIP() << "no corpus at " << test_support::corpus_root();
  std::size_t analysed = 0;
  for (const auto& path : files) {
    // Real mail comes in many encodings, so the bytes are turned into valid UTF-8 before analysis.
    const string raw = text::to_valid_utf8(test_support::file_bytes(path));
    // Names the message in any failure below, including those raised inside expect_well_formed.
    SCOPED_TRACE(path.string());
    try {
      expect_well_formed(ph::analyse(raw));
      ++analysed;
    } catch (const ph::InputError&) {
      // A rejection is accepted only if the trimmed message really is below the limit; otherwise
      // it is a failure like any other.
      EXPECT_LT(text::length(text::trim(raw)), 20u);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected failure: " << e.what();
    }
  }
  // Without this the test would also pass if every message were rejected as too short.
  EXPECT_GT(analysed, 0u);
}
