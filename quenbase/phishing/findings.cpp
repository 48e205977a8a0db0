#include "quenbase/phishing.hpp"

#include <algorithm>

namespace quenbase::phishing {

Finding F(std::string sev, std::string title, std::string detail,
          std::optional<std::string> evidence) {
  return Finding{std::move(sev), std::move(title), std::move(detail), std::move(evidence), std::nullopt};
}

// Known severities rank 0 to 5 by their place in SEVERITIES; an unknown word gets 9 and so sorts
// after them.
int severity_order(std::string_view sev) {
  for (int i = 0; i < 6; ++i)
    if (SEVERITIES[i] == sev) return i;
  return 9;
}

bool _in_result_order(const std::vector<Finding>& findings) {
  constexpr std::string_view ATTACHED = "attached message ";
  const auto attached = [&](const Finding& f) { return f.where && f.where->starts_with(ATTACHED); };
  const auto own_end = std::find_if(findings.begin(), findings.end(), attached);
  return std::all_of(own_end, findings.end(), attached) &&
         std::is_sorted(findings.begin(), own_end, [](const Finding& a, const Finding& b) {
           return severity_order(a.sev) < severity_order(b.sev);
         });
}

// Severities other than the three counted have no effect on the verdict.
std::pair<std::string, std::string> _verdict(const std::vector<Finding>& findings) {
  int critical = 0, high = 0, medium = 0;
  for (const Finding& f : findings) {
    critical += f.sev == "critical";
    high += f.sev == "high";
    medium += f.sev == "medium";
  }
  // The strongest verdict is tested first, so each later test can assume the earlier ones failed.
  // Two high findings give "Phishing", while one high with five medium stays "Suspicious".
  if (critical >= 1 || high >= 2)
    return {"Phishing",
            "Do not click anything in this message and do not reply. If it claims to be from "
            "someone you know, contact them another way. Report it to your IT people and then "
            "delete it."};
  if (high >= 1 || medium >= 2)
    return {"Suspicious",
            "Treat this as hostile until proven otherwise. Do not use any link in it \u2014 if you "
            "have an account with the sender, go there by typing the address yourself and check "
            "whether anything is actually waiting."};
  if (medium >= 1)
    return {"Be careful",
            "Nothing here proves it is an attack, but something is off. Verify the request "
            "through a channel you already trust before acting on it."};
  // Reached with an empty list too.
  return {"Nothing obviously wrong",
          "No strong signals were found. This is not a guarantee \u2014 a well-made attack from a "
          "compromised real account looks exactly like ordinary mail. If the request involves "
          "money or credentials, confirm it another way."};
}

}  // namespace quenbase::phishing
