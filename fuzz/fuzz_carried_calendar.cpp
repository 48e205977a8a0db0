// libFuzzer entry for the calendar reader, and for the sniffing of kinds (the
// calendar's input is text, the sniffer's is anything): whatever comes out must
// be valid UTF-8 and within the reader's limits.
//
// Seed it with the fixtures:
//   mkdir -p /tmp/calendar-fuzz && build-fuzz/fuzz_carried_calendar /tmp/calendar-fuzz tests/fixtures/carried
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace carried = quenbase::carried;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line, when short, stands as a file name and a declared type too.
  const std::string_view name = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 64));
  static_cast<void>(carried::kind_of(bytes, name, name));
  const carried::Content content = carried::read_calendar(bytes);
  if (content.links.size() > carried::MAX_LINKS || content.password) std::abort();
  for (const carried::Link& link : content.links)
    if (link.url.empty() || !quenbase::text::is_valid_utf8(link.url)) std::abort();
  for (const std::string& html : content.html)
    if (!quenbase::text::is_valid_utf8(html)) std::abort();
  return 0;
}
