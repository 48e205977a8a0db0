#include "quenbase/msgfile.hpp"

namespace quenbase::msgfile {

std::string outlook_message(std::string_view) { throw OpenError("Outlook messages cannot be read yet"); }

}  // namespace quenbase::msgfile
