// Readable text and HTML of a message.
#include "quenbase/phishing/checks.hpp"

namespace quenbase::phishing {

std::pair<std::string, std::string> _body_text(const mime::ParsedMessage&) { return {}; }

}  // namespace quenbase::phishing
