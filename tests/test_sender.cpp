#include "quenbase/mime.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/domains_p.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;
using ph::Finding;
using std::string;
using std::vector;

namespace {

// Runs the sender stage on a pasted message, taking the values the way the entry does.
vector<Finding> stage1(const string& text) {
  const auto msg = quenbase::mime::parse_message(text);
  const auto has = [&](const char* name) {
    const auto v = msg.header_value(name);
    return v && !v->empty();
  };
  const string frm = msg.header_value("from").value_or("");
  ph::SenderFacts facts{frm,
                        ph::_domain_of(frm),
                        ph::_domain_of(msg.header_value("reply-to").value_or("")),
                        ph::_domain_of(msg.header_value("return-path").value_or("")),
                        has("from") || has("received") || has("subject"),
                        &msg};
  vector<Finding> findings;
  ph::_check_sender(facts, findings);
  return findings;
}

vector<string> titles(const vector<Finding>& findings) {
  vector<string> out;
  for (const auto& f : findings) out.push_back(f.title);
  return out;
}

const string AUTH_OK = "Authentication-Results: mx.example; spf=pass; dkim=pass\n";

const char* const FAILED_DETAIL =
    "The receiving mail server could not confirm this message was authorised by the domain it "
    "claims to be from.";

}  // namespace

TEST(SenderChecks, AllSevenChecksInOrderWithExactTexts) {
  const string auth = "mx.example; spf=softfail smtp.mailfrom=x.example; dkim=none; dmarc=fail";
  const auto findings = stage1(
      "From: \"Support @ Desk\u2014\" <help@paypal-login.xyz>\n"
      "Reply-To: attacker@other.example\n"
      "Return-Path: <bounce@out.mailer.example>\n"
      "Authentication-Results: " + auth + "\n"
      "Subject: hello\n\nbody\n");
  const vector<Finding> expected = {
      ph::F("high", "Envelope sender does not match the From address",
            "The address the mail server actually used differs from the one shown to you. Ordinary "
            "forwarding and mailing lists do this too, but so does every spoofed message.",
            "From: paypal-login.xyz   Return-Path: out.mailer.example"),
      ph::F("high", "Replies go to a different domain",
            "Answering this mail sends your reply somewhere other than where it appears to have "
            "come from. This is how conversation hijacking and invoice fraud work.",
            "From: paypal-login.xyz   Reply-To: other.example"),
      ph::F("high", "SPF check failed (softfail)", FAILED_DETAIL, auth),
      ph::F("critical", "DMARC check failed (fail)", FAILED_DETAIL, auth),
      ph::F("high", "Display name is a different email address",
            "The name shown is itself an address, and not the one this was sent from. Phone and "
            "tablet clients often show only the name.",
            "\"Support @ Desk\u2014\" <help@paypal-login.xyz>"),
      ph::F("high", "Look-alike characters in the sender",
            "Characters from other alphabets are being used to imitate Latin letters \u2014 the "
            "domain is not what it appears to read as.",
            "Suspicious characters: \u2014"),
      ph::F("high", "Sender domain imitates paypal",
            "The domain contains a well-known brand name but is not that brand's own domain.",
            "paypal-login.xyz"),
      ph::F("medium", "Sender is on a high-abuse top-level domain",
            "This TLD is cheap, bulk-registered and heavily over-represented in phishing.",
            "paypal-login.xyz"),
  };
  EXPECT_EQ(findings, expected);
}

// Each check on the header values that make it fire or keep it quiet: every finding
// of the stage, by title, and the evidence of the one finding where it is given.
// Authentication passed in every case, so no other check speaks.
TEST(SenderChecks, EachCheckOnItsOwn) {
  struct Case {
    string headers;
    vector<string> titles;
    std::optional<string> evidence = std::nullopt;
  };
  const auto from = [](const string& value) { return "From: " + value + "\n"; };
  string twelve;
  for (int i = 0; i < 12; ++i) twelve += "\u0430";
  const string replies = "Replies go to a different domain", name = "Display name is a different email address",
               look_alike = "Look-alike characters in the sender", tld = "Sender is on a high-abuse top-level domain";
  const Case cases[] = {
      // The envelope sender and the reply address, against the From domain.
      {"From: Bank <news@mail.bank.example>\nReturn-Path: <bounce@bounces.bank.example>\n"
       "Reply-To: help@support.bank.example\n", {}},
      {"From: Bank <news@bank.example>\nReturn-Path: <>\n", {}},
      {"From: Bank <news@bank.example>\nReply-To: <>\n", {}},
      {"Return-Path: <bounce@out.mailer.example>\nReply-To: x@other.example\n", {}},  // no From
      {"From: news@...\nReturn-Path: <bounce@out.mailer.example>\n", {}},  // empty sender domain
      {"From: Bank <news@bank.example>\nReturn-Path: bounce@BANK.example\n", {}},
      {"From: a@one.co.example\nReturn-Path: b@two.co.example\n", {}},  // plain last-two-labels rule
      {"From: a@bank.example\nReply-To: a@bank.example.evil.example\n", {replies}},
      {"From: x@mail.bank.example\nReturn-Path: <b@out.mailer.example>\n",
       {"Envelope sender does not match the From address"},
       "From: mail.bank.example   Return-Path: out.mailer.example"},

      // A display name that is another address.
      {from("\"Support @ Bank\" <x@evil.example>"), {name}},
      {from("\"service@bank.example\" <a@evil.example>"), {}},  // the display name supplies the domain
      {from("=?utf-8?q?service=40bank.example?= <a@evil.example>"), {}},
      {from("John@Bank.Example"), {}},
      {from("Bank <news@bank.example>"), {}},
      {from("\"Pay@\" <x@evil.example>"), {name}},  // "@" standing last in the name is passed over
      {from("\"security@evil.example team\" <security@evil.example>"), {}},
      {from("<x@evil.example>"), {}},
      // The domain stands in the name only after a false start ("ba" + "babank…").
      {from("\"info@ bababank.example\" <x@babank.example>"), {}},
      {from("\"info@ babaank.example\" <x@babank.example>"), {name}},

      // Look-alike characters, in the display text only.
      {from("Bank \u2014 Support <a@bank.example>"), {look_alike}, "Suspicious characters: \u2014"},
      {from("Bank\u2019s desk <a@bank.example>"), {look_alike}, "Suspicious characters: \u2019"},
      {from(twelve + " <a@bank.example>"), {look_alike},
       "Suspicious characters: \u0430 \u0430 \u0430 \u0430 \u0430 \u0430 \u0430 \u0430"},
      {from("Bank <a@b\u0430nk.example>"), {}},  // inside the angle brackets: not seen
      {from("Caf\u00e9 Bank <a@bank.example>"), {}},
      {from("\u0399cloud <a@bank.example>"), {look_alike}, "Suspicious characters: \u0399"},

      // A brand in a domain not its own, and the top-level domain.
      {from("a@paypal-secure.example"), {"Sender domain imitates paypal"}},
      {from("a@paypal.com"), {}},
      {from("a@mail.example.xyz"), {tld}},
      {from("a@amaz0n-billing.top"), {"Sender domain imitates amazon", tld}},
      {from("a@xyz"), {tld}},
      {from("a@bank.XYZ"), {tld}},
      {from("a@bank.xyzz"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const auto findings = stage1(c.headers + AUTH_OK + "\nbody");
    EXPECT_EQ(titles(findings), c.titles);
    if (c.evidence) {
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_EQ(findings[0].evidence, c.evidence);
    }
  }
}

TEST(SenderChecks, AuthenticationResults) {
  struct Case {
    string headers;
    vector<std::pair<string, string>> findings;  // sev, title
  };
  const Case cases[] = {
      {"Authentication-Results: mx.example; spf=softfail smtp.mailfrom=x.example; dkim=none; dmarc=fail\n",
       {{"high", "SPF check failed (softfail)"}, {"critical", "DMARC check failed (fail)"}}},
      {"Authentication-Results: mx; SPF=FAIL\n", {{"high", "SPF check failed (fail)"}}},
      {"Authentication-Results: mx; spf = fail\n", {}},
      {"Authentication-Results: mx; spf=pass\nAuthentication-Results: mx; spf=fail\n", {}},
      {"Authentication-Results: mx; spf=pass\nAuthentication-Results: mx; dkim=permerror\n",
       {{"high", "DKIM check failed (permerror)"}}},
      {"Authentication-Results: mx; dkim=pass\n", {}},
      {"Authentication-Results: mx; dkim=temperror\n", {{"high", "DKIM check failed (temperror)"}}},
      {"Authentication-Results: mx; dmarc=pass\n", {{"good", "DMARC passed"}}},
      {"Authentication-Results: mx; dmarc=bestguesspass\n", {}},
      {"Authentication-Results: mx; dmarc=PASS (p=none)\n", {{"good", "DMARC passed"}}},
      {"Authentication-Results: mx; dmarc=none; spf=neutral; dkim=policy\n", {}},
      {"Authentication-Results: mx; xspf=fail\n", {{"high", "SPF check failed (fail)"}}},  // the end of a longer word
      {"Authentication-Results: mx; spf=; spf=fail\n", {{"high", "SPF check failed (fail)"}}},
      {"authentication-results: mx; dmarc=fail\n", {{"critical", "DMARC check failed (fail)"}}},
      {"From: a@bank.example\nARC-Authentication-Results: i=1; mx; dmarc=fail\n",
       {{"info", "No Authentication-Results header"}}},
      {"Subject: hi\n", {{"info", "No Authentication-Results header"}}},
      {"Urgent: act now\n", {}},  // headers, but none of From, Received and Subject
      {"Received: from mx.example\n", {{"info", "No Authentication-Results header"}}},
  };
  for (const auto& c : cases) {
    vector<std::pair<string, string>> got;
    for (const auto& f : stage1(c.headers + "\nbody")) got.emplace_back(f.sev, f.title);
    EXPECT_EQ(got, c.findings) << c.headers;
  }

  // No headers at all: no note.
  EXPECT_TRUE(stage1("Dear customer, your parcel is waiting.\nSubject: not a header\n").empty());
  // The note carries no evidence.
  const auto note = stage1("Subject: hi\n\nbody");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].evidence, std::nullopt);
}

TEST(SenderChecks, AuthenticationEvidenceIsCutInCodePoints) {
  string auth = "mx.example; ";
  for (int i = 0; i < 300; ++i) auth += "\u00e9";
  const auto fail = stage1("Authentication-Results: " + auth + " dmarc=fail\n\nbody");
  ASSERT_EQ(fail.size(), 1u);
  EXPECT_EQ(*fail[0].evidence, auth.substr(0, 12) + [] {
    string s;
    for (int i = 0; i < 188; ++i) s += "\u00e9";
    return s;
  }());
  const auto pass = stage1("Authentication-Results: " + auth + " dmarc=pass\n\nbody");
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(*pass[0].evidence, auth.substr(0, 12 + 2 * 148));

  // Two headers are joined by one space, in order.
  const auto two = stage1("Authentication-Results: a; dkim=fail\nX: y\nAuthentication-Results: b\n\nbody");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].evidence, "a; dkim=fail b");
}

TEST(SenderChecks, HostileFromValuesStayLinear) {
  // Straight to the stage, so that only its own scanning is exercised.
  const auto run = [](const string& frm) {
    ph::SenderFacts facts{frm, ph::_domain_of(frm), std::nullopt, std::nullopt, true, nullptr};
    vector<Finding> findings;
    ph::_check_sender(facts, findings);
    return titles(findings);
  };
  const vector<string> note = {"No Authentication-Results header"};
  // A million "<" without ">" and a million "@" with nothing usable after them.
  EXPECT_EQ(run(string(1'000'000, '<') + string(1'000'000, '@')), note);
  string many;
  for (int i = 0; i < 200'000; ++i) many += "<a>";
  EXPECT_EQ(run(many + "\"x@bank.example\" <y@evil.example>"), note);
  EXPECT_EQ(run(many + "Pay@ <y@evil.example>"),
            (vector<string>{"No Authentication-Results header", "Display name is a different email address"}));
  // A long name of "a" and a long domain of "a" that ends otherwise: the name is
  // searched for the domain without trying the whole domain at every position.
  const string as(300'000, 'a');
  EXPECT_EQ(run("\"" + as + as + "@\" <x@" + as + "b.example>"),
            (vector<string>{"No Authentication-Results header", "Display name is a different email address"}));
  EXPECT_EQ(run("\"" + as + "b.example@\" <x@" + as + "b.example>"), note);
}
