// libFuzzer entry for the message-file reader: the first byte picks what the rest
// is fed to (an Outlook container, a compressed RTF stream, RTF with encapsulated
// HTML). The only failures allowed are the reader's own errors, and whatever comes
// out must be valid UTF-8.
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/rtf.hpp"
#include "quenbase/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mf = quenbase::msgfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        const std::string text = mf::outlook_message(rest);
        if (!quenbase::text::is_valid_utf8(text)) std::abort();
        break;
      }
      case 1: {
        const std::string rtf = mf::decompress_rtf(rest, 1 << 20);
        if (rtf.size() > (1 << 20)) std::abort();
        break;
      }
      default:
        if (!quenbase::text::is_valid_utf8(mf::html_from_rtf(rest))) std::abort();
        break;
    }
  } catch (const mf::OpenError&) {
  } catch (const mf::RtfError&) {
  }
  return 0;
}
