#include "quenbase/carried.hpp"
#include "quenbase/carried/pdf_p.hpp"

namespace quenbase::carried {

Content read_pdf(std::string_view bytes, std::span<const std::string> passwords) {
  return read_pdf_document(bytes, passwords.data(), passwords.size());
}

}  // namespace quenbase::carried
