// Attachments that run code, archives, and macro-enabled documents.
#include "quenbase/phishing/checks.hpp"

namespace quenbase::phishing {

void _check_attachments(const mime::ParsedMessage&, std::vector<Finding>&) {}

}  // namespace quenbase::phishing
