// The single entry of the engine: validate the paste, parse it, run the three stages
// in their fixed order, then verdict, severity sort and counts.
#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/domains_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>
#include <cstring>

namespace quenbase::phishing {

namespace {

constexpr std::size_t MIN_LENGTH = 20;
constexpr std::size_t SHOWN_LENGTH = 200;

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// "<a " in any letter case. Only ASCII letters lower-case to "a", so a byte scan
// says the same as searching the lower-cased text, without copying it.
bool mentions_anchor(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const void* lt = std::memchr(s.data() + i, '<', s.size() - 2 - i);
    if (lt == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(lt) - s.data());
    if ((s[i + 1] == 'a' || s[i + 1] == 'A') && s[i + 2] == ' ') return true;
  }
  return false;
}

}  // namespace

AnalysisResult analyse(std::optional<std::string_view> raw) {
  const std::string_view trimmed = text::trim(raw.value_or(std::string_view{}));
  if (!text::has_length_at_least(trimmed, MIN_LENGTH))
    throw InputError("Paste the email \u2014 headers too, if you can get them.");

  // `raw` outlives the message, so the parser need not copy it.
  const mime::ParsedMessage msg = mime::parse_message_in_place(trimmed);
  std::vector<Finding> findings;

  // Each header is rendered once: rendering a hostile From value is the costly part.
  const std::string frm = msg.header_value("from").value_or("");
  const std::string reply_to = msg.header_value("reply-to").value_or("");
  const std::string return_path = msg.header_value("return-path").value_or("");
  // The subject is read in place when it needs no rendering: it can be as long as the paste.
  std::string subject_storage;
  const std::string_view subject = msg.header_value("subject", subject_storage).value_or(std::string_view{});
  const bool headers_present =
      !frm.empty() || non_empty(msg.header_value("received")) || !subject.empty();

  std::optional<std::string> from_domain = _domain_of(frm);

  // Stage 1: sender and authentication.
  _check_sender(SenderFacts{frm, from_domain, _domain_of(reply_to), _domain_of(return_path),
                            headers_present, &msg},
                findings);

  // Stage 2: body text and links. Without readable text the whole paste stands in,
  // headers included, and it is scanned as HTML when it looks like it holds links.
  const auto [readable, html_part] = _body_text(msg);
  const std::string_view body = readable.empty() ? trimmed : std::string_view(readable);
  const std::string_view html = !html_part.empty()          ? std::string_view(html_part)
                                : mentions_anchor(trimmed) ? trimmed
                                                           : std::string_view{};
  for (Finding& f : _check_links(body, html)) findings.push_back(std::move(f));

  // Stage 3: attachments, then the wording of the whole subject and the body.
  _check_attachments(msg, findings);
  if (auto wording = _check_wording(subject, body)) findings.push_back(std::move(*wording));

  auto [verdict, advice] = _verdict(findings);

  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return severity_order(a.sev) < severity_order(b.sev);
  });

  std::vector<std::pair<std::string, int>> counts;
  for (std::string_view sev : SEVERITIES)
    counts.emplace_back(std::string(sev), static_cast<int>(std::count_if(
                                              findings.begin(), findings.end(),
                                              [sev](const Finding& f) { return f.sev == sev; })));

  AnalysisResult result;
  result.verdict = std::move(verdict);
  result.advice = std::move(advice);
  result.from = text::cut(frm, SHOWN_LENGTH);
  result.subject = text::cut(subject, SHOWN_LENGTH);
  result.from_domain = std::move(from_domain);
  result.headers_present = headers_present;
  result.findings = std::move(findings);
  result.counts = std::move(counts);
  return result;
}

}  // namespace quenbase::phishing
