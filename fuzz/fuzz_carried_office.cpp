// libFuzzer entry for the Office reader (ZIP and XML). Whatever comes out must be
// valid UTF-8 and within the reader's limits.
//
// Seed it with the fixtures:
//   mkdir -p /tmp/office-fuzz && build-fuzz/fuzz_carried_office /tmp/office-fuzz tests/fixtures/carried
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace carried = quenbase::carried;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const carried::Content content = carried::read_office(bytes);
  if (content.links.size() > carried::MAX_LINKS || content.password) std::abort();
  for (const carried::Link& link : content.links)
    if (link.url.empty() || !quenbase::text::is_valid_utf8(link.url) || !quenbase::text::is_valid_utf8(link.shown))
      std::abort();
  for (const std::string& html : content.html)
    if (!quenbase::text::is_valid_utf8(html)) std::abort();
  return 0;
}
