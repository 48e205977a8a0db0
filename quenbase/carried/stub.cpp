// Placeholder readers that find nothing; each is replaced by its real reader.
#include "quenbase/carried.hpp"

namespace quenbase::carried {

Kind kind_of(std::string_view, std::string_view, std::string_view) { return Kind::other; }
Content read_pdf(std::string_view, std::span<const std::string>) { return {}; }
Content read_office(std::string_view) { return {}; }
Content read_calendar(std::string_view) { return {}; }
std::vector<std::string> read_qr_codes(std::string_view) { return {}; }

}  // namespace quenbase::carried
