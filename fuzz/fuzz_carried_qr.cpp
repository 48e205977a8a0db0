// libFuzzer entry for the pictures (PNG, JPEG, GIF) and the QR code reader.
// A decoded picture must be as large as it says and within the limits; the
// codes' texts must be valid UTF-8.
//
// Seed it with the fixtures:
//   mkdir -p /tmp/qr-fuzz && build-fuzz/fuzz_carried_qr /tmp/qr-fuzz tests/fixtures/carried
#include "quenbase/carried.hpp"
#include "quenbase/carried/picture_p.hpp"
#include "quenbase/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace carried = quenbase::carried;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const carried::Lightness picture = carried::decode_picture(bytes);
  if (picture.state == carried::Content::State::read) {
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (picture.width <= 0 || picture.height <= 0 || pixels > carried::MAX_PIXELS || picture.pixels.size() != pixels)
      std::abort();
  } else if (!picture.pixels.empty()) {
    std::abort();
  }
  for (const std::string& text : carried::read_qr_codes(bytes))
    if (!quenbase::text::is_valid_utf8(text)) std::abort();
  return 0;
}
