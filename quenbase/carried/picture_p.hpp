// Pictures decoded in memory to one byte of lightness a pixel, for the QR code
// reader: PNG (libpng), JPEG (libjpeg-turbo) and GIF (giflib, the first image).
// The size is read from the header and checked before any pixel is decoded.
#pragma once

#include "quenbase/carried.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quenbase::carried {

// The largest picture decoded, in pixels and along either side: a photograph of
// a poster fits; a crafted header that claims gigapixels does not.
inline constexpr std::size_t MAX_PIXELS = 24u << 20;
inline constexpr std::size_t MAX_SIDE = 16384;

struct Lightness {
  Content::State state = Content::State::damaged;  // read once decoded
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height, row after row; transparency shows as white
};

Lightness decode_picture(std::string_view bytes);

}  // namespace quenbase::carried
