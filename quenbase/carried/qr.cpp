// QR codes, read by ZXing-C++ from the picture's lightness.
#include "quenbase/carried.hpp"
#include "quenbase/carried/links_p.hpp"
#include "quenbase/carried/picture_p.hpp"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace quenbase::carried {

namespace {

// The most codes read from one picture.
constexpr std::uint8_t MAX_CODES = 32;

// The smallest QR code has 21 × 21 modules, each at least a pixel: a picture
// with a shorter side holds none.
constexpr std::size_t MIN_QR_SIDE = 21;
// Larger pictures are looked at reduced to about this many pixels.
constexpr std::size_t WORKING_PIXELS = 1u << 20;

}  // namespace

QrCodes read_picture(std::string_view image_bytes) {
  QrCodes codes;
  Lightness picture = decode_picture(image_bytes, {.min_side = MIN_QR_SIDE, .max_pixels = WORKING_PIXELS});
  codes.state = picture.state;
  if (picture.state != Content::State::read || picture.too_small) return codes;
  const ZXing::ImageView view(picture.pixels.data(), picture.width, picture.height, ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setMaxNumberOfSymbols(MAX_CODES);
  // The picture comes already reduced to the working size, so ZXing's own
  // reductions would only look again at what was looked at; and a QR code is
  // found at any angle without turning the picture.
  hints.setTryHarder(true);
  hints.setTryRotate(false);
  hints.setTryDownscale(false);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    std::string text = clean_text(result.text());
    if (!text.empty()) codes.texts.push_back(std::move(text));
  }
  return codes;
}

std::vector<std::string> read_qr_codes(std::string_view image_bytes) { return read_picture(image_bytes).texts; }

}  // namespace quenbase::carried
