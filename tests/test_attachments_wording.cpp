// Risky attachments judged by file name, and pressure wording in subject and body.
#include "quenbase/mime.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/content_tables_p.hpp"
#include "quenbase/phishing/wording_prefilter_p.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;
namespace mime = quenbase::mime;
using ph::F;
using ph::Finding;

namespace {

// The three builders spell out severity, title, detail and evidence in full, so one equality check
// against them pins the complete Finding. A change to the user-facing wording in the attachment
// check therefore has to be repeated here. The name appears twice, in the title and as the
// evidence.
Finding executable(const std::string& name) {
  return F("critical", "Executable attachment: " + name,
           "This file type runs code. Legitimate business mail almost never carries one.", name);
}
Finding archive(const std::string& name) {
  return F("medium", "Archive attachment: " + name,
           "Archives are used to get past filters that would block the file inside.", name);
}
Finding macro(const std::string& name) {
  return F("high", "Macro-enabled document: " + name,
           "The 'm' in the extension means it can carry macros, which are code.", name);
}

// Runs the real parser before the check, so these tests cover header decoding and the walk over
// the parts as well as the judgement. The check appends to the vector it is given, so the order of
// the result is the order in which parts were visited, and an empty vector means nothing was
// reported.
std::vector<Finding> attachments_of(const std::string& message) {
  std::vector<Finding> found;
  ph::_check_attachments(mime::parse_message(message), found);
  return found;
}

// Takes the complete Content-Disposition value rather than a bare name, so that a test can pass
// forms such as filename*= unchanged. The leading text part carries no name and must add no
// finding. The attached bytes are a meaningless AAAA with a neutral content type, which leaves the
// name as the thing to judge.
std::string with_attachment(const std::string& disposition) {
  return "From: a@b.example\nSubject: s\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n"
         "--XX\nContent-Type: text/plain\n\nsee attached\n"
         "--XX\nContent-Type: application/octet-stream\nContent-Disposition: " +
         disposition + "\n\nAAAA\n--XX--\n";
}

// The name goes between the quotes without escaping, so it must not contain a double quote or a
// backslash.
std::string named(const std::string& name) { return with_attachment("attachment; filename=\"" + name + "\""); }

}  // namespace

// The class comes from what follows the last dot, ignoring case, and the whole extension has to
// match.
TEST(Attachments, OnlyTheLastExtensionDecidesTheClass) {
  struct Case {
    std::string name;
    std::vector<Finding> expected;
  };
  const std::vector<Case> cases = {
      {"invoice.exe", {executable("invoice.exe")}},
      {"REPORT.PDF.EXE", {executable("REPORT.PDF.EXE")}},
      {"backup.tar.gz", {archive("backup.tar.gz")}},
      {"setup.exe.zip", {archive("setup.exe.zip")}},
      {"photos.7z", {archive("photos.7z")}},
      {"budget.XLSM", {macro("budget.XLSM")}},
      {"letter.docm", {macro("letter.docm")}},
      {"www.bank.com", {executable("www.bank.com")}},
      {".exe", {executable(".exe")}},
      {"disk.img", {executable("disk.img")}},
      {"run.ps1", {executable("run.ps1")}},
      {"shortcut.LN\u212A", {executable("shortcut.LN\u212A")}},  // KELVIN SIGN lower-cases to k
      {"file.exe.", {}},
      {"exe", {}},
      {"data.json", {}},
      {"letter.docx", {}},
      {"bundle.tgz", {}},
      {"notes.jsx", {}},
  };
  for (const Case& c : cases) {
    // Adds the file name to a failure message, since all cases share the one assertion below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachments_of(named(c.name)), c.expected);
  }
}

TEST(Attachments, EveryPartWithANameCounts) {
  // Here the message is not multipart: the root itself is the attachment, so the check must look
  // at the top-level part and not only at children.
  const std::string single =
      "From: a@b.example\nSubject: s\nContent-Type: application/x-msdownload\n"
      "Content-Disposition: attachment; filename=\"tool.exe\"\n\nMZ";
  EXPECT_EQ(attachments_of(single), std::vector<Finding>{executable("tool.exe")});

  // With no Content-Disposition at all, the name parameter of Content-Type has to serve as the
  // file name.
  const std::string by_type_name =
      "From: a@b.example\nContent-Type: multipart/mixed; boundary=XX\n\n"
      "--XX\nContent-Type: application/zip; name=\"parcel.zip\"\n\nPK\n--XX--\n";
  EXPECT_EQ(attachments_of(by_type_name), std::vector<Finding>{archive("parcel.zip")});

  // Two parts with the same name give two findings, so nothing is deduplicated. An inline
  // disposition counts as much as an attachment, and an empty filename counts as no name.
  const std::string twice =
      "From: a@b.example\nContent-Type: multipart/mixed; boundary=XX\n\n"
      "--XX\nContent-Disposition: inline; filename=a.js\n\nx\n"
      "--XX\nContent-Disposition: attachment; filename=a.js\n\nx\n"
      "--XX\nContent-Disposition: attachment; filename=\"\"\n\nx\n--XX--\n";
  EXPECT_EQ(attachments_of(twice), (std::vector<Finding>{executable("a.js"), executable("a.js")}));

  // The walk must descend into a forwarded message, which has its own boundary, and report in
  // document order: first.bat from the outer level, then inner.scr. The first is declared
  // text/plain, which does not soften the verdict on its name.
  const std::string forwarded =
      "From: a@b.example\nContent-Type: multipart/mixed; boundary=XX\n\n"
      "--XX\nContent-Type: text/plain; name=first.bat\n\nsee below\n"
      "--XX\nContent-Type: message/rfc822\n\n"
      "From: c@d.example\nContent-Type: multipart/mixed; boundary=YY\n\n"
      "--YY\nContent-Type: text/plain\n\ninner\n"
      "--YY\nContent-Disposition: attachment; filename=inner.scr\n\nx\n--YY--\n"
      "--XX--\n";
  EXPECT_EQ(attachments_of(forwarded),
            (std::vector<Finding>{executable("first.bat"), executable("inner.scr")}));
}

TEST(Attachments, NamesAreJudgedDecoded) {
  // The percent-encoded bytes E2 82 AC are the euro sign in UTF-8 and %20 is a space. Title and
  // evidence must both show the decoded name.
  EXPECT_EQ(attachments_of(with_attachment("attachment; filename*=utf-8''%E2%82%AC%20rate.hta")),
            std::vector<Finding>{executable("\u20AC rate.hta")});
  EXPECT_EQ(attachments_of(with_attachment("attachment; filename=\"=?utf-8?q?r=C3=A9sum=C3=A9.scr?=\"")),
            std::vector<Finding>{executable("r\u00E9sum\u00E9.scr")});
}

namespace {

// Must equal the start of the detail text character for character, because named_hooks cuts off
// exactly this many bytes to get at the labels.
const std::string LEAD = "Phishing works by removing the pause in which you would check. This message uses ";

// The labels that the wording check names for `body` alone, or {} when it finds nothing.
std::string named_hooks(const std::string& body) {
  const std::optional<Finding> f = ph::_check_wording("", body);
  if (!f) return {};
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a string.
  EXPECT_TRUE(f->detail.starts_with(LEAD)) << f->detail;
  return f->detail.substr(LEAD.size());
}

}  // namespace

TEST(Wording, EachRowMatchesOnlyItsShape) {
  struct Case {
    std::string phrase;
    std::string hooks;  // the detail after its lead-in, empty for no finding
  };
  // Each label ends in a full stop because named_hooks returns the rest of the sentence, and with
  // a single row matched the stop follows its label directly.
  const std::string deadline = "a deadline in hours.", urgency = "urgency wording.",
                    threat = "a threat to the account.", verify = "a request to verify.",
                    incident = "an alleged security incident.", money = "a money hook.",
                    secrecy = "a request for secrecy.", payment = "an untraceable payment.";
  // The pairs sit on either side of a limit. Between "lock" and "account" 38 letters plus two
  // spaces make a gap of 40, which matches, and 39 make 41, which does not; for "verify" the limit
  // is 30. That gap may not cross a line break, though "unauthorized\naccess" may. White space is
  // flexible only in certain places: "do not  tell" matches, while "do  not tell" does not.
  const std::vector<Case> cases = {
      {"within 24 hours", deadline}, {"in 24hours", deadline}, {"WITHIN 72 HOURS", deadline},
      {"in\n48 hours", deadline}, {"in 12\nhour", deadline},
      {"within\u00A024\u3000hours", deadline}, {"within\u180E24 hours", ""},
      {"within 240 hours", ""}, {"in 48hrs", ""}, {"in 24-hours", ""}, {"within24 hours", ""},
      {"a non-urgent note", urgency}, {"reply right away", urgency}, {"IMMEDIATELY", urgency},
      {"urgency", ""}, {"urgent_action", ""}, {"as soon as  possible", ""},
      {"\u00E9urgent", ""},  // no boundary after a letter outside ASCII
      {"suspended your account", threat}, {"we are closing your mailbox", threat},
      {"your account will be suspended", ""}, {"blocked account", ""}, {"closes your account", ""},
      {"suspend your accounts", ""}, {"suspend\naccount", ""},
      {"lock " + std::string(38, 'x') + " account", threat},
      {"lock " + std::string(39, 'x') + " account", ""},
      {"pre-verify your account", verify}, {"reactivate account", verify},
      {"verification of account", ""}, {"confirmed account", ""},
      {"verify " + std::string(28, 'x') + " password", verify},
      {"verify " + std::string(29, 'x') + " password", ""},
      {"unusual sign-in", incident}, {"unusual signin", incident}, {"suspicious login", incident},
      {"unauthorized\naccess", incident}, {"unusual sign in", ""}, {"unusual log-in", ""},
      {"tax due", money}, {"invoice is overdue", money}, {"taxes due", ""},
      {"don't tell", secrecy}, {"dont discuss", secrecy}, {"do not share", secrecy},
      {"don\u2019t tell", ""}, {"do  not tell", ""}, {"do not  tell", secrecy},
      {"giftcards", payment}, {"crypto wallet", payment}, {"Western Union", payment},
      {"cryptocurrency", ""}, {"bitcoins", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(named_hooks(c.phrase), c.hooks);
  }
}

TEST(Wording, OneFindingThatNamesTheFirstFourRowsInTableOrder) {
  // "urgently" and "Urgent" both belong to the urgency row, so it is named once and the severity
  // stays low. "Invoice" alone is no money hook, as it lacks a word such as overdue.
  const std::optional<Finding> one = ph::_check_wording("Invoice", "Please pay urgently. Urgent!");
  // ASSERT stops the test here, since dereferencing an empty optional on the next line would be
  // undefined.
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, F("low", "Pressure tactics in the wording", LEAD + "urgency wording.", "Invoice"));

  // Two different rows raise the severity to medium. With an empty subject the expected Finding
  // carries no evidence argument.
  const std::optional<Finding> two = ph::_check_wording("", "Do not tell anyone. Buy gift cards now.");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, F("medium", "Pressure tactics in the wording",
                    LEAD + "a request for secrecy, an untraceable payment."));

  // Rows 8, 7, 5, 2 and 1 in text order; the detail keeps table order and stops at four.
  const std::optional<Finding> five = ph::_check_wording(
      "", "Send bitcoin. Don't tell. Unusual activity. Act immediately, within 24 hours.");
  // A fifth row does not raise the severity beyond medium, and the untraceable payment, being last
  // in the table, is the label that drops out.
  ASSERT_TRUE(five);
  EXPECT_EQ(five->sev, "medium");
  EXPECT_EQ(five->detail, LEAD + "a deadline in hours, urgency wording, an alleged security incident, "
                                 "a request for secrecy.");

  // Harmless and empty input give no Finding at all, rather than one with an empty list of labels.
  EXPECT_EQ(ph::_check_wording("Lunch on Friday?", "See you there."), std::nullopt);
  EXPECT_EQ(ph::_check_wording("", ""), std::nullopt);
}

TEST(Wording, SubjectAndBodyAreSearchedAsOneText) {
  // Neither half matches alone: the verb ends the subject and its object opens the body. Whatever
  // joins the two must be something the gap in the threat row accepts, and a line break is not, as
  // the "suspend\naccount" case shows. Evidence remains the subject alone.
  const std::optional<Finding> f = ph::_check_wording("We have suspended", "your account today");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->detail, LEAD + "a threat to the account.");
  EXPECT_EQ(f->evidence, "We have suspended");
}

TEST(Wording, EvidenceIsTheSubjectCutTo140Characters) {
  std::string subject = "Urgent ";
  while (quenbase::text::length(subject) < 200) subject += "\u00FC";
  const std::optional<Finding> f = ph::_check_wording(subject, "");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->evidence, quenbase::text::cut(subject, 140));
  EXPECT_EQ(quenbase::text::length(*f->evidence), 140u);
}

// The wording check looks for each row only where one of the row's leading words
// begins a word, and runs the pattern anchored there. These tests hold it to the
// plain unanchored search of every row.
namespace {

// The reference the prefilter is compared with: it searches the text with each row's full pattern
// and returns the matching row indexes in ascending order, the order _urgency_rows must also
// produce.
std::vector<std::size_t> plain_rows(const std::string& text) {
  // Compiled once, on the first call, because the tests below call this function many thousands of
  // times.
  static const std::vector<quenbase::text::Pattern> patterns = [] {
    std::vector<quenbase::text::Pattern> out;
    for (const ph::UrgencyRow& row : ph::URGENCY) {
      std::string p(row.pattern);
      // Swaps each \s for the project's own space class, so that both searches agree on what a
      // space is. The search restarts from the beginning after each replacement, so the loop ends
      // only as long as SPACE_CLASS does not itself contain \s.
      for (std::size_t at; (at = p.find("\\s")) != std::string::npos;) p.replace(at, 2, ph::SPACE_CLASS);
      out.emplace_back(p, quenbase::text::Pattern::CASELESS);
    }
    return out;
  }();
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < patterns.size(); ++r)
    if (patterns[r].search(text)) rows.push_back(r);
  return rows;
}

}  // namespace

// A text of row words and near misses; LONG S and KELVIN SIGN fold to "s" and "k";
// letters, digits, "_" and a combining mark that glue onto a word; Unicode spaces,
// among them MONGOLIAN VOWEL SEPARATOR, which is no space here.
std::string random_wording(std::mt19937& random) {
  // A phrase that should be tested under random neighbours belongs in this list. Entries such as
  // "x", "9" and "_" destroy a word boundary when glued on, while "." and "-" leave it intact.
  static const std::vector<std::string> pieces = {
      "within", "in", "In", "24", "48", "hours", "hour", "immediately", "URGENT", "urgently",
      "right away", "as soon as possible", "suspended", "\u017Fuspend", "loc\u212A", "lock", "closing",
      "terminated", "deactivate", "account", "access", "mailbox", "service", "verify", "confirm",
      "re-activate", "reactivate", "update", "password", "billing", "details", "unusual", "suspicious",
      "unauthorized", "activity", "sign-in", "login", "payment", "invoice", "tax", "\u017Falary", "pending",
      "overdue", "do not", "don't", "dont", "tell", "share", "gift card", "giftcards", "bitcoin", "crypto",
      "wire transfer", "western union", "x", "9", "_", "\u00E9", "\u0301", "\u0130", "\u0131n", "\u00DF",
      ".", "-", "'", "\u00A0", "\u3000", "\u180E", "\r\n", "\n", "\t"};
  // The plain space is listed three times out of six, so about half the joins are ordinary spaces
  // and whole phrases turn up often enough; the empty entry glues two pieces together.
  static const std::vector<std::string> glue = {"", " ", " ", " ", "\n", "\u00A0"};
  std::string text;
  // Gives 1 to 12 pieces, so the text is never without a piece.
  const int count = 1 + static_cast<int>(random() % 12);
  for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()] + glue[random() % glue.size()];
  return text;
}

TEST(Wording, PrefilterAgreesWithThePlainSearchOnRandomText) {
  // A fixed seed makes a failure repeatable in the same build, and the failing text is printed.
  std::mt19937 random(20261221);
  for (int n = 0; n < 4000; ++n) {
    const std::string text = random_wording(random);
    ASSERT_EQ(ph::_urgency_rows(text), plain_rows(text)) << text;
  }
}

// The prefilter trusts the leads that each row states: wherever the row's pattern
// matches, one of them must stand at the start of a word, so that the prefilter
// offers that place. Each alternative in its shortest and longest form, in both
// cases and with the folding characters, then random text.
TEST(Wording, EveryMatchOfARowBeginsWhereThePrefilterLooksForIt) {
  // Kept in table order, so that index r means the same row here, in the leads and in the
  // candidate lists.
  std::vector<quenbase::text::Pattern> anchored;
  for (const ph::UrgencyRow& row : ph::URGENCY) {
    std::string p(row.pattern);
    for (std::size_t at; (at = p.find("\\s")) != std::string::npos;) p.replace(at, 2, ph::SPACE_CLASS);
    // ANCHORED makes a pattern match only at the offset it is given, which lets the loop below ask
    // about one position at a time.
    anchored.emplace_back(p, quenbase::text::Pattern::CASELESS | quenbase::text::Pattern::ANCHORED);
  }
  std::vector<std::string> texts = {
      "in 2 hours within 72hours IN\u00A012 HOUR in 48 hours",
      "immediate immediately urgent URGENTLY right away as soon as possible",
      "suspend account suspended access deactivate mailbox deactivated service close account closed account "
      "closing account terminate access terminated service lock account locked mailbox \u017Fuspend account "
      "loc\u212A account",
      "verify account confirm password validate payment reactivate billing re-activate identity "
      "reactivate details update account",
      "unusual activity suspicious sign-in unauthorised login unauthorized access unu\u017Fual \u017Fignin",
      "payment pending invoice failed refund due tax overdue salary awaiting payroll due bonus due",
      "do not tell don't inform dont discuss DO NOT SHARE do\u00A0not\ttell",
      "gift card giftcard gift cards giftcards bitcoin crypto wire transfer western union",
  };
  // These are views, not copies: they refer to the word leads held by the URGENCY table.
  std::vector<std::span<const ph::WordLead>> leads;
  for (const ph::UrgencyRow& row : ph::URGENCY) leads.push_back(row.leads);
  const ph::WordingPrefilter prefilter(leads);
  std::mt19937 random(20261222);
  for (int n = 0; n < 2000; ++n) texts.push_back(random_wording(random));
  for (const std::string& text : texts) {
    // One list of byte offsets per row, naming the places where the prefilter would let that row's
    // pattern run.
    const std::vector<std::vector<std::size_t>> candidates = prefilter.candidates(text);
    for (std::size_t r = 0; r < ph::URGENCY.size(); ++r) {
      // A row without leads promises nothing about where its matches begin, so there is nothing to
      // hold it to.
      if (ph::URGENCY[r].leads.empty()) continue;
      for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        if (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
        const std::size_t at[] = {pos};
        if (!anchored[r].matches_from(text, at)) continue;
        // The check runs one way only. A candidate where the pattern fails merely costs time, but
        // a match missing from the candidates would be a finding lost.
        ASSERT_TRUE(std::find(candidates[r].begin(), candidates[r].end(), pos) != candidates[r].end())
            << "row " << r << " at " << pos << " of: " << text;
      }
    }
  }
}

TEST(Wording, PrefilterAgreesWithThePlainSearchOnRealMail) {
  // The corpus is optional, so its absence skips the test instead of failing it.
  const auto paths = test_support::corpus_files();
  if (paths.empty()) GTEST_SKIP() << "no corpus at " << test_support::corpus_root();
  std::size_t files = 0;
  for (const auto& path : paths) {
    // Raw mail may hold bytes in other charsets, so they are made valid UTF-8 first. The file is
    // then searched whole, headers and encoded bodies included, without parsing.
    const std::string text = quenbase::text::to_valid_utf8(test_support::file_bytes(path));
    ASSERT_EQ(ph::_urgency_rows(text), plain_rows(text)) << path;
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// The scan reads the text in blocks and windows of a few kilobytes; a word that
// straddles their edges, or a word character just before one, must count as it
// does anywhere else.
TEST(Wording, PrefilterAgreesWithThePlainSearchAcrossBlockEdges) {
  // LONG S as the first, second and third letter of a word.
  const std::vector<std::string> phrases = {"within 24 hours",  "urgent",
                                            "\u017Fuspended your account", "a\u017F soon as possible",
                                            "su\u017Fpended your account", "do not tell",
                                            "gift card",        "in 48 hours"};
  const std::vector<std::string> fillers = {" ", "x", "9", "\u00E9", "\n"};
  for (const std::string& phrase : phrases)
    for (const std::string& filler : fillers)
      for (std::size_t edge = 64; edge <= 4160; edge += 64)
        for (std::size_t lead = edge - 3; lead <= edge + 2; ++lead) {
          // The phrase starts from three bytes before a multiple of 64 to two bytes after it, so
          // with lead 61 "urgent" has "urg" before byte 64 and "ent" from it on. The two-byte
          // filler can overshoot an odd lead by one byte.
          std::string text;
          while (text.size() < lead) text += filler;
          // The trailing words keep the end of the text away from the edge being tested.
          text += phrase + " and then some words to follow it";
          ASSERT_EQ(ph::_urgency_rows(text), plain_rows(text)) << lead << " " << filler << " " << phrase;
        }
}

// Where a row's words must be followed by white space, the prefilter asks for it
// too: every Unicode space must count, and nothing else.
TEST(Wording, PrefilterAgreesWithThePlainSearchOnTheSpaceAfterAWord) {
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Keeps ASCII and the Unicode spaces in full, but samples the rest at multiples of 251 to
    // bound the run time: U+00FB is 251 and stays, U+0100 is 256 and is skipped. Surrogates are
    // left out because they have no valid UTF-8 form.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || (!quenbase::text::is_space(cp) && cp % 251 != 0 && cp > 0x7F)) continue;
    std::string c;
    // The character is then placed directly after a leading word of three different rows, where it
    // decides whether the phrase can match.
    quenbase::text::append_utf8(c, cp);
    for (const std::string& text : {"in" + c + "24 hours", "x do not" + c + "tell", "suspicious" + c + "login"})
      ASSERT_EQ(ph::_urgency_rows(text), plain_rows(text)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // What must come after the white space: runs of several spaces, a folding
  // character, a near miss, nothing at all.
  for (const std::string text :
       {"in \u00A0\n 48 hours", "in  x48 hours", "in ", "in", "unusual \u017Fign-in", "unusual  \u212Aogin",
        "don't\t\tSHARE", "do not   ", "within\r\n72hours", "in 2 hours", "in\u3000\u300012 hour"})
    EXPECT_EQ(ph::_urgency_rows(text), plain_rows(text)) << text;
}

// The prefilter folds only LONG S and KELVIN SIGN to ASCII letters; no other
// character may match an ASCII letter caselessly.
TEST(Wording, OnlyTwoNonAsciiCharactersMatchAsciiLettersCaselessly) {
  // A single class with full_match asks whether one character alone equals some ASCII letter under
  // caseless matching.
  const quenbase::text::Pattern letter("[a-z]", quenbase::text::Pattern::CASELESS);
  std::vector<char32_t> found;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    quenbase::text::append_utf8(s, cp);
    if (letter.full_match(s)) found.push_back(cp);
  }
  // The loop ascends, so the expected list must as well. A third entry would mean that a pattern
  // could match a word the prefilter does not recognise, and its folding would have to grow to
  // cover it.
  EXPECT_EQ(found, (std::vector<char32_t>{0x017F, 0x212A}));
}
