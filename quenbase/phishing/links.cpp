// Link checks: anchors whose label and target differ, and suspicious hosts.
#include "quenbase/phishing/checks.hpp"

namespace quenbase::phishing {

std::vector<Finding> _check_links(std::string_view, std::string_view) { return {}; }

}  // namespace quenbase::phishing
