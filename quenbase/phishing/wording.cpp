// Pressure wording: deadlines, threats, requests to verify and the like, summed up
// in one finding for the subject and the body together.
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/content_tables_p.hpp"
#include "quenbase/phishing/wording_prefilter_p.hpp"
#include "quenbase/text.hpp"

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quenbase::phishing {

namespace {

// What every match of each row begins with, at the start of a word: the literal
// beginnings of the alternatives of its first group, up to the first character
// that is not a literal or is repeated, an optional one taken both ways; and
// where the group is followed by white space, that, and the first characters of
// the group after it.
constexpr WordLead DEADLINE_LEADS[] = {{"within", true, "2417"}, {"in", true, "2417"}};
constexpr WordLead URGENT_LEADS[] = {{"immediate"}, {"urgent"}, {"right away"}, {"as soon as possible"}};
constexpr WordLead THREAT_LEADS[] = {{"suspend"}, {"deactivat"}, {"clos"}, {"terminat"}, {"lock"}};
constexpr WordLead VERIFY_LEADS[] = {{"verify"},      {"confirm"},    {"validate"},
                                     {"re-activate"}, {"reactivate"}, {"update"}};
constexpr WordLead INCIDENT_LEADS[] = {{"unusual", true, "asl"}, {"suspicious", true, "asl"}, {"unauthori"}};
constexpr WordLead MONEY_LEADS[] = {{"payment"}, {"invoice"}, {"refund"}, {"tax"},
                                    {"salary"},  {"payroll"}, {"bonus"}};
constexpr WordLead SECRECY_LEADS[] = {{"do not", true, "tids"}, {"don't", true, "tids"}, {"dont", true, "tids"}};
constexpr WordLead PAYMENT_LEADS[] = {{"gift card"}, {"giftcard"},      {"bitcoin"},
                                      {"crypto"},    {"wire transfer"}, {"western union"}};

}  // namespace

const std::array<UrgencyRow, 8> URGENCY = {{
    {R"(\b(within|in)\s+(24|48|12|72)\s*hours?\b)", "a deadline in hours", DEADLINE_LEADS},
    {R"(\b(immediate(ly)?|urgent(ly)?|right away|as soon as possible)\b)", "urgency wording", URGENT_LEADS},
    {R"(\b(suspend(ed)?|deactivat(e|ed)|clos(e|ed|ing)|terminat(e|ed)|lock(ed)?)\b.{0,40}\b(account|access|mailbox|service)\b)",
     "a threat to the account", THREAT_LEADS},
    {R"(\b(verify|confirm|validate|re-?activate|update)\b.{0,30}\b(account|password|payment|billing|identity|details)\b)",
     "a request to verify", VERIFY_LEADS},
    {R"(\b(unusual|suspicious|unauthori[sz]ed)\s+(activity|sign-?in|login|access)\b)",
     "an alleged security incident", INCIDENT_LEADS},
    {R"(\b(payment|invoice|refund|tax|salary|payroll|bonus)\b.{0,40}\b(pending|failed|due|overdue|awaiting)\b)",
     "a money hook", MONEY_LEADS},
    {R"(\b(do not|don'?t)\s+(tell|inform|discuss|share)\b)", "a request for secrecy", SECRECY_LEADS},
    {R"(\b(gift ?cards?|bitcoin|crypto|wire transfer|western union)\b)", "an untraceable payment", PAYMENT_LEADS},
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

// A row compiled twice: the plain pattern for a row without leads, and the
// anchored one that is tried only where the prefilter found one of its leads.
struct CompiledRow {
  text::Pattern anywhere, anchored;
  bool has_leads = false;
};

struct CompiledTable {
  std::vector<CompiledRow> rows;
  WordingPrefilter prefilter;
};

const CompiledTable& urgency_table() {
  static const CompiledTable table = [] {
    std::vector<CompiledRow> rows;
    std::vector<std::span<const WordLead>> leads;
    for (const UrgencyRow& row : URGENCY) {
      const std::string pattern = with_unicode_space(row.pattern);
      rows.push_back({text::Pattern(pattern, text::Pattern::CASELESS),
                      text::Pattern(pattern, text::Pattern::CASELESS | text::Pattern::ANCHORED),
                      !row.leads.empty()});
      leads.push_back(row.leads);
    }
    return CompiledTable{std::move(rows), WordingPrefilter(leads)};
  }();
  return table;
}

}  // namespace

std::vector<std::size_t> _urgency_rows(std::string_view text) {
  const CompiledTable& table = urgency_table();
  const std::vector<std::vector<std::size_t>> starts = table.prefilter.candidates(text);
  std::vector<std::size_t> found;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const CompiledRow& row = table.rows[r];
    const bool hit = row.has_leads ? row.anchored.matches_from(text, starts[r]) : row.anywhere.search(text).has_value();
    if (hit) found.push_back(r);
  }
  return found;
}

std::optional<Finding> _check_wording(std::string_view subject, std::string_view body) {
  std::string searched;
  searched.reserve(subject.size() + 1 + body.size());
  searched.append(subject).append(" ").append(body);

  std::vector<std::string_view> hooks;
  for (const std::size_t row : _urgency_rows(searched)) hooks.push_back(URGENCY[row].label);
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
