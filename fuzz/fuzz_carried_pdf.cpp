// libFuzzer entry for the PDF reader. The input is the file; when it is locked,
// the passwords of the seeds (and none other) are tried, so that the encrypted
// seed reaches the reader behind its lock. Whatever comes out must be valid UTF-8
// and within the reader's limits, and a password is named only when one opened it.
// The same bytes, taken as a page's content stream, must give the text that qpdf's
// parser gives whenever the fast content-stream reader takes them.
//
// Seed it with the fixtures:
//   mkdir -p /tmp/pdf-fuzz && build-fuzz/fuzz_carried_pdf /tmp/pdf-fuzz tests/fixtures/carried
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/carried/pdf_p.hpp"
#include "quenbase/carried/pdf_text_p.hpp"
#include "quenbase/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace carried = quenbase::carried;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> passwords = {"wrong", "1234"};
  const carried::Content content = carried::read_pdf(bytes, passwords);
  if (content.links.size() > carried::MAX_LINKS) std::abort();
  for (const carried::Link& link : content.links)
    if (link.url.empty() || !quenbase::text::is_valid_utf8(link.url) || !quenbase::text::is_valid_utf8(link.shown))
      std::abort();
  if (content.password && (*content.password != "wrong" && *content.password != "1234")) std::abort();
  if (content.state == carried::Content::State::locked && !content.links.empty()) std::abort();
  if (const std::optional<std::string> text = carried::content_stream_text(bytes))
    if (*text != carried::parsed_content_stream_text(bytes)) std::abort();
  return 0;
}
