// The single entry of the engine: validate the paste, parse it, run the three stages
// in their fixed order, then verdict, severity sort and counts.
#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/domains_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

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

// Attached messages are analysed to this depth (the message itself is depth 0).
constexpr int MAX_ATTACHED_DEPTH = 3;
// The subject that marks an attached message's findings is cut to this many characters.
constexpr std::size_t MARKED_SUBJECT = 100;

// What one message's checks found, before the verdict and the sort.
struct Analysis {
  std::vector<Finding> findings;  // in the order the stages made them
  std::string frm;
  std::string subject;  // in full
  std::optional<std::string> from_domain;
  bool headers_present = false;
};

Analysis analyse_parsed(std::string_view trimmed, const mime::ParsedMessage& msg, const Readers& readers,
                        int depth);

void sort_by_severity(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return severity_order(a.sev) < severity_order(b.sev);
  });
}

// A finding's identity for telling whether the outer checks already made it.
std::string identity(const Finding& f) {
  std::string key = f.sev;
  for (const std::string* part : {&f.title, &f.detail}) {
    key += '\x1f';
    key += *part;
  }
  key += '\x1f';
  if (f.evidence) key += *f.evidence;
  return key;
}

// The findings of the attached messages, after the outer ones, each marked with the
// message it came from. A finding that the outer checks made already (the outer
// body and attachment checks read the parts of an enclosed message too) is not
// counted twice.
void add_attached(const std::vector<text::Utf8Text>& messages, const Readers& readers, int depth,
                  std::vector<Finding>& findings) {
  if (messages.empty()) return;
  std::unordered_set<std::string> outer;
  for (const Finding& f : findings) outer.insert(identity(f));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string where = "attached message " + std::to_string(i + 1);
    if (depth + 1 > MAX_ATTACHED_DEPTH) {
      Finding f = F("info", "Attached message nested too deep to check",
                    "This message carries messages inside messages; those more than three levels "
                    "down were not examined.");
      f.where = where;
      findings.push_back(std::move(f));
      continue;
    }
    const text::Utf8View inner_text = messages[i].view().trimmed();
    if (!text::has_length_at_least(inner_text.view(), MIN_LENGTH)) continue;
    // `messages` outlive the inner message, so the parser need not copy its text.
    const mime::ParsedMessage inner_msg = mime::parse_message_in_place(inner_text);
    Analysis inner = analyse_parsed(inner_text.view(), inner_msg, readers, depth + 1);
    const std::string mark = inner.subject.empty()
                                 ? std::string("In the attached message without a subject: ")
                                 : "In the attached message " + text::cut(inner.subject, MARKED_SUBJECT) + ": ";
    for (Finding& f : inner.findings) {
      if (outer.contains(identity(f))) continue;
      f.title = mark + f.title;
      f.where = where;
      findings.push_back(std::move(f));
    }
  }
}

// `trimmed` is the paste as it came, less the white space around it, and `msg` the
// message parsed from it; without readable text the paste itself stands in.
Analysis analyse_parsed(std::string_view trimmed, const mime::ParsedMessage& msg, const Readers& readers,
                        int depth) {
  Analysis a;
  std::vector<Finding>& findings = a.findings;

  // Each header is rendered once: rendering a hostile From value is the costly part.
  a.frm = msg.header_value("from").value_or("");
  const std::string reply_to = msg.header_value("reply-to").value_or("");
  const std::string return_path = msg.header_value("return-path").value_or("");
  // The subject is read in place when it needs no rendering: it can be as long as the paste.
  std::string subject_storage;
  const std::string_view subject = msg.header_value("subject", subject_storage).value_or(std::string_view{});
  a.headers_present = !a.frm.empty() || non_empty(msg.header_value("received")) || !subject.empty();
  a.from_domain = _domain_of(a.frm);

  // Stage 1: sender and authentication.
  _check_sender(SenderFacts{a.frm, a.from_domain, _domain_of(reply_to), _domain_of(return_path),
                            a.headers_present, &msg},
                findings);

  // Stage 2: body text and links. Without readable text the whole paste stands in,
  // headers included, and it is scanned as HTML when it looks like it holds links.
  const BodyParts parts = _body_parts(msg);
  const std::string_view body = parts.readable.empty() ? trimmed : std::string_view(parts.readable);
  const std::string_view html = !parts.html.empty()        ? std::string_view(parts.html)
                                : mentions_anchor(trimmed) ? trimmed
                                                           : std::string_view{};
  for (Finding& f : _check_links(body, html)) findings.push_back(std::move(f));

  // Stage 3: attachments, then the wording of the whole subject and the body.
  _check_attachments(msg, findings);
  if (auto wording = _check_wording(subject, body)) findings.push_back(std::move(*wording));

  // What the message carries, after everything the message itself showed.
  std::vector<text::Utf8Text> attached;
  _check_carried(CarriedFacts{&msg, &parts, body, html, subject}, readers, findings, attached);

  // Stable: findings of one severity keep the order of the stages, so those of what
  // the message carries follow the message's own. An attached message's findings,
  // sorted the same way among themselves, come after all of these.
  sort_by_severity(findings);
  add_attached(attached, readers, depth, findings);

  a.subject = std::string(subject);
  return a;
}

void check_length(std::string_view trimmed) {
  if (!text::has_length_at_least(trimmed, MIN_LENGTH))
    throw InputError("Paste the email \u2014 headers too, if you can get them.");
}

AnalysisResult result_of(Analysis a) {
  std::vector<Finding>& findings = a.findings;

  auto [verdict, advice] = _verdict(findings);

  std::vector<std::pair<std::string, int>> counts;
  for (std::string_view sev : SEVERITIES)
    counts.emplace_back(std::string(sev), static_cast<int>(std::count_if(
                                              findings.begin(), findings.end(),
                                              [sev](const Finding& f) { return f.sev == sev; })));

  AnalysisResult result;
  result.verdict = std::move(verdict);
  result.advice = std::move(advice);
  result.from = text::cut(a.frm, SHOWN_LENGTH);
  result.subject = text::cut(a.subject, SHOWN_LENGTH);
  result.from_domain = std::move(a.from_domain);
  result.headers_present = a.headers_present;
  result.findings = std::move(findings);
  result.counts = std::move(counts);
  return result;
}

}  // namespace

AnalysisResult _analyse_with(std::optional<std::string_view> raw, const Readers& readers) {
  const std::string_view trimmed = text::trim(raw.value_or(std::string_view{}));
  check_length(trimmed);
  // `trimmed` outlives the message, so the parser need not copy it when it is
  // well-formed (it checks that first).
  const mime::ParsedMessage msg = mime::parse_message_in_place(trimmed);
  return result_of(analyse_parsed(trimmed, msg, readers, 0));
}

AnalysisResult analyse(std::optional<std::string_view> raw) { return _analyse_with(raw, real_readers()); }

AnalysisResult analyse(text::Utf8View raw) {
  const text::Utf8View trimmed = raw.trimmed();
  check_length(trimmed.view());
  const mime::ParsedMessage msg = mime::parse_message_in_place(trimmed);
  return result_of(analyse_parsed(trimmed.view(), msg, real_readers(), 0));
}

}  // namespace quenbase::phishing
