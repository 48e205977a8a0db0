// The QR codes that the picture reader must find, made here: ZXing writes each
// code, which is drawn at a module size and an angle into a picture (alone in
// its quiet zone, or in a larger noisy, photo-like scene) and written as PNG
// (grey, palette, RGBA), JPEG at a few qualities and GIF by libpng, libjpeg and
// giflib. Every kind of picture is tried for every placement.
#include "quenbase/carried.hpp"

#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace carried = quenbase::carried;
using std::string;

namespace {

// A picture as lightness, row after row.
struct Grey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x); }
  std::uint8_t& at(int x, int y) { return pixels[index(x, y)]; }
  std::uint8_t at(int x, int y) const { return pixels[index(x, y)]; }
};

// The same pseudo-random numbers on every run.
struct Noise {
  std::uint32_t state;
  int next(int spread) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
  }
};

std::uint8_t clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// A scene like a photograph: broad soft shapes of middle tones, with grain.
Grey scene(int width, int height, std::uint32_t seed) {
  Grey out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  Noise noise{seed};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double base = 130 + 50 * std::sin(x * 0.013 + y * 0.007) * std::cos(y * 0.011 - x * 0.003);
      out.at(x, y) = clamp(static_cast<int>(base) + noise.next(12));
    }
  return out;
}

// The code's modules, one bit each, with no quiet zone.
ZXing::BitMatrix modules_of(const string& text) {
  return ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
}

// Draws the code with its quiet zone of four modules, `module` pixels a module,
// turned by `degrees` about its centre at (cx, cy): each pixel the share of dark
// among nine samples within it, with a little grain.
void draw(Grey& picture, const ZXing::BitMatrix& code, double module, double degrees, double cx, double cy,
          std::uint32_t seed) {
  const int n = code.width();
  const double half = (n + 8) * module / 2;
  const double turn = degrees * std::numbers::pi / 180, c = std::cos(turn), s = std::sin(turn);
  const double reach = half * (std::abs(c) + std::abs(s)) + 2;
  Noise noise{seed};
  for (int y = std::max(0, static_cast<int>(cy - reach)); y < std::min(picture.height, static_cast<int>(cy + reach)); ++y)
    for (int x = std::max(0, static_cast<int>(cx - reach)); x < std::min(picture.width, static_cast<int>(cx + reach)); ++x) {
      int inside = 0, dark = 0;
      for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 3; ++sx) {
          const double dx = x + (sx + 0.5) / 3 - cx, dy = y + (sy + 0.5) / 3 - cy;
          // Into the code's own axes, in modules from its top left corner (quiet zone included).
          const double u = (c * dx + s * dy + half) / module - 4, v = (-s * dx + c * dy + half) / module - 4;
          if (u < -4 || v < -4 || u >= n + 4 || v >= n + 4) continue;
          ++inside;
          if (u >= 0 && v >= 0 && u < n && v < n && code.get(static_cast<int>(u), static_cast<int>(v))) ++dark;
        }
      if (inside == 0) continue;
      const int ink = 25, paper = 235;
      const int drawn = paper - (paper - ink) * dark / 9;
      const int under = picture.at(x, y);
      picture.at(x, y) = clamp((drawn * inside + under * (9 - inside)) / 9 + noise.next(6));
    }
}

// ---- Writers

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void png_flush_nothing(png_structp) {}

// `type` 0: grey; 3: a palette of 64 greys tinted blue; 6: RGBA, the scene in
// warm colours, opaque except a transparent border of 3 pixels (white to the reader).
string png_from(const Grey& picture, int type) {
  string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_append, png_flush_nothing);
  png_set_compression_level(png, 1);  // quick to write; the reader sees the same pixels
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(64);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 64; ++i) {
      const int v = i * 255 / 63;
      palette[static_cast<std::size_t>(i)] = {clamp(v - 10), clamp(v), clamp(v + 25)};
    }
    png_set_PLTE(png, info, palette.data(), 64);
  }
  png_write_info(png, info);
  const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  std::vector<png_byte> row(static_cast<std::size_t>(picture.width * channels));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const int v = picture.at(x, y);
      switch (type) {
        case PNG_COLOR_TYPE_PALETTE: row[static_cast<std::size_t>(x)] = static_cast<png_byte>((v * 63 + 127) / 255); break;
        case PNG_COLOR_TYPE_RGBA: {
          const bool border = x < 3 || y < 3 || x >= picture.width - 3 || y >= picture.height - 3;
          png_byte* p = &row[static_cast<std::size_t>(x) * 4];
          p[0] = clamp(v + 20), p[1] = clamp(v), p[2] = clamp(v - 30), p[3] = border ? 0 : 255;
          break;
        }
        default: row[static_cast<std::size_t>(x)] = static_cast<png_byte>(v);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
void jpeg_give_up(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

// In colour (the scene tinted), at `quality`.
string jpeg_from(const Grey& picture, int quality) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_give_up;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.width) * 3);
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < picture.width; ++x) {
      const int v = picture.at(x, y);
      JSAMPLE* p = &row[static_cast<std::size_t>(x) * 3];
      p[0] = clamp(v - 15), p[1] = clamp(v + 5), p[2] = clamp(v + 10);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

int gif_append(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

// 256 greys, one image filling the screen.
string gif_from(const Grey& picture) {
  string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  if (gif == nullptr) return {};
  std::vector<GifColorType> greys(256);
  for (int i = 0; i < 256; ++i) greys[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
  ColorMapObject* map = GifMakeMapObject(256, greys.data());
  bool ok = EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < picture.height; ++y) ok = EGifPutLine(gif, const_cast<GifPixelType*>(&picture.pixels[picture.index(0, y)]), picture.width) == GIF_OK;
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return ok ? out : string{};
}

struct Kind {
  const char* name;
  string (*write)(const Grey&);
};
const Kind KINDS[] = {
    {"PNG grey", [](const Grey& g) { return png_from(g, PNG_COLOR_TYPE_GRAY); }},
    {"PNG palette", [](const Grey& g) { return png_from(g, PNG_COLOR_TYPE_PALETTE); }},
    {"PNG RGBA", [](const Grey& g) { return png_from(g, PNG_COLOR_TYPE_RGBA); }},
    {"JPEG 50", [](const Grey& g) { return jpeg_from(g, 50); }},
    {"JPEG 75", [](const Grey& g) { return jpeg_from(g, 75); }},
    {"JPEG 95", [](const Grey& g) { return jpeg_from(g, 95); }},
    {"GIF", [](const Grey& g) { return gif_from(g); }},
};

// Where and how a code stands in its picture. A picture of width 0 is the code
// alone in its quiet zone.
struct Placement {
  int width, height;
  double module;
  double degrees;
  const char* text;
};

string describe(const Placement& p) {
  char out[160];
  std::snprintf(out, sizeof out, "%d×%d, modules of %g px, turned %g°, %s", p.width, p.height, p.module, p.degrees, p.text);
  return out;
}

Grey picture_of(const Placement& p, std::uint32_t seed) {
  const ZXing::BitMatrix code = modules_of(p.text);
  if (p.width == 0) {
    const double side = (code.width() + 8) * p.module;
    const int whole = static_cast<int>(std::ceil(side * (std::abs(std::cos(p.degrees * std::numbers::pi / 180)) + std::abs(std::sin(p.degrees * std::numbers::pi / 180)))));
    Grey alone{whole, whole, std::vector<std::uint8_t>(static_cast<std::size_t>(whole) * static_cast<std::size_t>(whole), 235)};
    draw(alone, code, p.module, p.degrees, whole / 2.0, whole / 2.0, seed);
    return alone;
  }
  Grey picture = scene(p.width, p.height, seed);
  // Off centre, towards the lower right, as in a poster or a printed page.
  draw(picture, code, p.module, p.degrees, p.width * 0.6, p.height * 0.58, seed + 1);
  return picture;
}

const char* const SHORT = "https://bit.ly/3xQrCd";                                  // 25 × 25 modules
const char* const LONG = "https://login-check.example-parcel.com/track?id=8841-2207-5513&ref=mail";  // 37 × 37

}  // namespace

TEST(CarriedQrFound, CodesOfEachSizeAngleAndKindOfPicture) {
  const Placement placements[] = {
      // Alone in their quiet zone, from the smallest module read.
      {0, 0, 2, 0, SHORT},
      {0, 0, 2, 45, SHORT},
      {0, 0, 3, 0, SHORT},
      {0, 0, 3, 90, LONG},
      {0, 0, 4, 0, LONG},
      {0, 0, 6, 45, SHORT},
      {0, 0, 12, 0, SHORT},
      // In scenes up to the working size, at the smallest modules read.
      {640, 480, 2, 90, SHORT},
      {640, 480, 3, 0, SHORT},
      {640, 480, 4, 90, LONG},
      {800, 600, 5, 45, SHORT},
      {1024, 1024, 3, 0, LONG},
      {1000, 700, 16, 0, SHORT},
      // In scenes over the working size: reduced, modules of twice the factor or more.
      {1600, 1200, 5, 0, SHORT},
      {1600, 1200, 6, 90, LONG},
      {2400, 1800, 8, 45, SHORT},
      {3000, 2200, 9, 0, LONG},
      // A third of the size: a JPEG scaled by its decoder to 3/8, not to 1/2 and then by half again.
      {3000, 2250, 5, 90, SHORT},
      {4000, 3000, 10, 0, SHORT},
  };
  std::uint32_t seed = 7;
  for (const Placement& placement : placements) {
    const Grey picture = picture_of(placement, seed += 11);
    for (const Kind& kind : KINDS) {
      const string bytes = kind.write(picture);
      ASSERT_FALSE(bytes.empty()) << kind.name;
      const carried::QrCodes codes = carried::read_picture(bytes);
      EXPECT_EQ(codes.state, carried::Content::State::read) << kind.name << ", " << describe(placement);
      EXPECT_EQ(codes.texts, std::vector<string>{placement.text}) << kind.name << ", " << describe(placement);
    }
  }
}
