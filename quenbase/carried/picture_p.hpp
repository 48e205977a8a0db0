// Pictures decoded in memory to one byte of lightness a pixel, for the QR code
// reader: PNG (libpng), JPEG (libjpeg-turbo) and GIF (giflib, the first image).
// The size is read from the header and checked before any pixel is decoded; a
// picture may be asked for at a reduced size (the average of each square of
// pixels), which is made row by row as the rows are decoded, so that a large
// picture never stands in memory whole.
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

// The size a picture is wanted at.
struct Fit {
  // A picture with a side shorter than this is not decoded at all.
  std::size_t min_side = 1;
  // A picture of more pixels than this is reduced by the smallest whole factor
  // that brings it within (a JPEG by its decoder's own scaling to eighths of its
  // size, and so sometimes by less than that factor, then as the others).
  std::size_t max_pixels = MAX_PIXELS;
};

struct Lightness {
  Content::State state = Content::State::damaged;  // read once decoded
  int width = 0;   // as decoded: the picture's own width divided by the reduction, rounded up
  int height = 0;
  int factor = 1;  // each pixel stands for a square of factor × factor of the picture's (fewer at the edges);
                   // for a JPEG scaled to eighths, that reduction rounded up
  bool too_small = false;  // read, and left undecoded for a side shorter than Fit::min_side: no pixels
  std::vector<std::uint8_t> pixels;  // width × height, row after row; transparency shows as white
};

Lightness decode_picture(std::string_view bytes, const Fit& fit = {});

}  // namespace quenbase::carried
