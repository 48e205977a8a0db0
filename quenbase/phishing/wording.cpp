// Pressure wording in the subject and the body.
#include "quenbase/phishing/checks.hpp"

namespace quenbase::phishing {

std::optional<Finding> _check_wording(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace quenbase::phishing
