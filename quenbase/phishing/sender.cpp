// Stage 1: what the message itself records about its sender — the envelope sender,
// the reply address, the receiving server's SPF/DKIM/DMARC verdicts, the display name
// and the sender domain's look-alike characters, brand words and top-level domain.
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/domains_p.hpp"
#include "quenbase/text.hpp"

#include <array>
#include <vector>

namespace quenbase::phishing {

namespace {

const std::string* present(const std::optional<std::string>& value) {
  return value && !value->empty() ? &*value : nullptr;
}

// Every Authentication-Results value in order, joined by single spaces. Names that
// merely end in those words (ARC-Authentication-Results) belong to other hops.
std::string authentication_results(const mime::ParsedMessage* message) {
  std::string auth;
  if (!message) return auth;
  bool first = true;
  for (const std::string& value : message->header_values("authentication-results")) {
    if (!first) auth += ' ';
    auth += value;
    first = false;
  }
  return auth;
}

// The From value without its "<…>" address parts, then trimmed of white space and
// of double quotes at both ends: what a mail client shows as the sender's name.
std::string display_of(std::string_view frm) {
  std::string kept;
  kept.reserve(frm.size());
  std::size_t pos = 0;
  while (pos < frm.size()) {
    const std::size_t open = frm.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = frm.find('>', open + 1);
    // Without a ">" after it no later "<" has one either, so the rest stays as it is.
    if (close == std::string_view::npos) break;
    kept.append(frm.substr(pos, open - pos));
    pos = close + 1;
  }
  kept.append(frm.substr(pos));
  std::string_view display = text::trim(kept);
  while (!display.empty() && display.front() == '"') display.remove_prefix(1);
  while (!display.empty() && display.back() == '"') display.remove_suffix(1);
  return std::string(display);
}

struct Mechanism {
  const char* pattern;
  const char* label;
  const char* failed_sev;
};

void check_authentication(const std::string& auth, std::vector<Finding>& findings) {
  static const std::array<Mechanism, 3> mechanisms = {{
      {"spf=(\\w+)", "SPF", "high"},
      {"dkim=(\\w+)", "DKIM", "high"},
      {"dmarc=(\\w+)", "DMARC", "critical"},
  }};
  static const std::array<text::Pattern, 3> patterns = {
      text::Pattern(mechanisms[0].pattern, text::Pattern::CASELESS),
      text::Pattern(mechanisms[1].pattern, text::Pattern::CASELESS),
      text::Pattern(mechanisms[2].pattern, text::Pattern::CASELESS),
  };
  for (std::size_t i = 0; i < mechanisms.size(); ++i) {
    // Only the first result of a mechanism counts: later ones come from other hops.
    const auto match = patterns[i].search(auth);
    if (!match) continue;
    const std::string result = text::lower(match->str(auth, 1));
    if (result == "fail" || result == "softfail" || result == "permerror" || result == "temperror") {
      findings.push_back(F(mechanisms[i].failed_sev,
                           std::string(mechanisms[i].label) + " check failed (" + result + ")",
                           "The receiving mail server could not confirm this message was "
                           "authorised by the domain it claims to be from.",
                           text::cut(auth, 200)));
    } else if (i == 2 && result == "pass") {
      findings.push_back(F("good", "DMARC passed",
                           "The sending domain authorised this message. That does not make it "
                           "safe \u2014 an attacker can pass DMARC on a domain they own \u2014 but "
                           "it was not spoofed.",
                           text::cut(auth, 160)));
    }
  }
}

// Whether `needle` occurs in `hay`, by Knuth-Morris-Pratt: a display name and a
// sender domain can both be a megabyte long, and std::string::find may compare
// the whole needle at nearly every position of the name.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
    if (hay[i] == needle[k] && ++k == needle.size()) return true;
  }
  return false;
}

}  // namespace

void _check_sender(const SenderFacts& facts, std::vector<Finding>& findings) {
  const std::string* from_domain = present(facts.from_domain);
  const std::string* envelope = present(facts.envelope_domain);
  const std::string* reply = present(facts.reply_domain);

  // 1. Envelope sender.
  if (envelope && from_domain && _registrable(*envelope) != _registrable(*from_domain))
    findings.push_back(F("high", "Envelope sender does not match the From address",
                         "The address the mail server actually used differs from the one shown "
                         "to you. Ordinary forwarding and mailing lists do this too, but so does "
                         "every spoofed message.",
                         "From: " + *from_domain + "   Return-Path: " + *envelope));

  // 2. Reply address.
  if (reply && from_domain && _registrable(*reply) != _registrable(*from_domain))
    findings.push_back(F("high", "Replies go to a different domain",
                         "Answering this mail sends your reply somewhere other than where it "
                         "appears to have come from. This is how conversation hijacking and "
                         "invoice fraud work.",
                         "From: " + *from_domain + "   Reply-To: " + *reply));

  // 3. Authentication results.
  const std::string auth = authentication_results(facts.message);
  if (!auth.empty())
    check_authentication(auth, findings);
  else if (facts.headers_present)
    findings.push_back(F("info", "No Authentication-Results header",
                         "Without it there is no record of what SPF, DKIM and DMARC concluded. "
                         "Paste the full original message to get this."));

  // 4. Display name that is itself another address.
  const std::string display = display_of(facts.frm);
  if (!display.empty() && display.find('@') != std::string::npos && from_domain &&
      !contains(text::lower(display), *from_domain))
    findings.push_back(F("high", "Display name is a different email address",
                         "The name shown is itself an address, and not the one this was sent "
                         "from. Phone and tablet clients often show only the name.",
                         text::cut(facts.frm, 160)));

  _check_sender_domain(facts.frm, facts.from_domain, findings);
}

void _check_sender_domain(std::string_view frm, const std::optional<std::string>& domain,
                          std::vector<Finding>& findings) {
  const std::string* from_domain = present(domain);
  // 5. Look-alike characters in the display name.
  const std::vector<char32_t> confusables = _has_confusables(display_of(frm));
  if (!confusables.empty()) {
    std::string evidence = "Suspicious characters: ";
    for (std::size_t i = 0; i < confusables.size() && i < 8; ++i) {
      if (i > 0) evidence += ' ';
      text::append_utf8(evidence, confusables[i]);
    }
    findings.push_back(F("high", "Look-alike characters in the sender",
                         "Characters from other alphabets are being used to imitate Latin "
                         "letters \u2014 the domain is not what it appears to read as.",
                         std::move(evidence)));
  }

  // 6. Brand imitation.
  if (from_domain)
    if (const auto brand = _looks_like_brand(*from_domain))
      findings.push_back(F("high", "Sender domain imitates " + *brand,
                           "The domain contains a well-known brand name but is not that "
                           "brand's own domain.",
                           *from_domain));

  // 7. High-abuse top-level domain.
  if (from_domain && is_risky_tld(last_label(*from_domain)))
    findings.push_back(F("medium", "Sender is on a high-abuse top-level domain",
                         "This TLD is cheap, bulk-registered and heavily over-represented in "
                         "phishing.",
                         *from_domain));
}

}  // namespace quenbase::phishing
