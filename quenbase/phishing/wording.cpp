// Pressure wording: deadlines, threats, requests to verify and the like, summed up
// in one finding for the subject and the body together.
#include "quenbase/phishing/checks.hpp"
#include "quenbase/phishing/content_tables.hpp"
#include "quenbase/text.hpp"

namespace quenbase::phishing {

const std::array<UrgencyRow, 8> URGENCY = {{
    {R"(\b(within|in)\s+(24|48|12|72)\s*hours?\b)", "a deadline in hours"},
    {R"(\b(immediate(ly)?|urgent(ly)?|right away|as soon as possible)\b)", "urgency wording"},
    {R"(\b(suspend(ed)?|deactivat(e|ed)|clos(e|ed|ing)|terminat(e|ed)|lock(ed)?)\b.{0,40}\b(account|access|mailbox|service)\b)",
     "a threat to the account"},
    {R"(\b(verify|confirm|validate|re-?activate|update)\b.{0,30}\b(account|password|payment|billing|identity|details)\b)",
     "a request to verify"},
    {R"(\b(unusual|suspicious|unauthori[sz]ed)\s+(activity|sign-?in|login|access)\b)",
     "an alleged security incident"},
    {R"(\b(payment|invoice|refund|tax|salary|payroll|bonus)\b.{0,40}\b(pending|failed|due|overdue|awaiting)\b)",
     "a money hook"},
    {R"(\b(do not|don'?t)\s+(tell|inform|discuss|share)\b)", "a request for secrecy"},
    {R"(\b(gift ?cards?|bitcoin|crypto|wire transfer|western union)\b)", "an untraceable payment"},
}};

namespace {

// The labels named in the finding's detail, at most.
constexpr std::size_t NAMED_HOOKS = 4;
// The subject shown as evidence is cut to this many characters.
constexpr std::size_t SHOWN_SUBJECT = 140;

// `pattern` with each "\s" spelt out as Unicode's white space (see SPACE_CLASS), so that
// the rows can stand in the table as they are usually written.
std::string with_unicode_space(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's')
        out += SPACE_CLASS;
      else
        out.append(pattern.substr(i, 2));
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

const std::vector<text::Pattern>& urgency_patterns() {
  static const std::vector<text::Pattern> patterns = [] {
    std::vector<text::Pattern> compiled;
    for (const UrgencyRow& row : URGENCY)
      compiled.emplace_back(with_unicode_space(row.pattern), text::Pattern::CASELESS);
    return compiled;
  }();
  return patterns;
}

}  // namespace

std::optional<Finding> _check_wording(std::string_view subject, std::string_view body) {
  std::string searched;
  searched.reserve(subject.size() + 1 + body.size());
  searched.append(subject).append(" ").append(body);

  std::vector<std::string_view> hooks;
  for (std::size_t row = 0; row < URGENCY.size(); ++row)
    if (urgency_patterns()[row].search(searched)) hooks.push_back(URGENCY[row].label);
  if (hooks.empty()) return std::nullopt;

  std::string detail =
      "Phishing works by removing the pause in which you would check. This message uses ";
  for (std::size_t i = 0; i < hooks.size() && i < NAMED_HOOKS; ++i) {
    if (i > 0) detail += ", ";
    detail += hooks[i];
  }
  detail += ".";
  std::optional<std::string> evidence;
  if (!subject.empty()) evidence = text::cut(subject, SHOWN_SUBJECT);
  return F(hooks.size() >= 2 ? "medium" : "low", "Pressure tactics in the wording",
           std::move(detail), std::move(evidence));
}

}  // namespace quenbase::phishing
