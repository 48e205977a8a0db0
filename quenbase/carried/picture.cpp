// Each decoder keeps its library's errors inside: libpng and libjpeg report a
// fault by a long jump back into the decoding function (whose frame holds no
// object with a destructor between the jump's two ends), and say nothing on
// the standard streams; giflib returns its errors.
#include "quenbase/carried/picture_p.hpp"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <utility>

#include <jpeglib.h>

namespace quenbase::carried {

namespace {

using State = Content::State;

bool fits(std::size_t width, std::size_t height) {
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}

// ---- PNG

struct PngInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > in->size - in->at) png_error(png, "cut short");
  std::memcpy(out, in->data + in->at, length);
  in->at += length;
}

void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_ignore(png_structp, png_const_charp) {}

// The chunks whose contents are compressed text or profiles, which no pixel
// needs: dropped unread, so that none of them inflates.
constexpr png_byte DROPPED_CHUNKS[] = {'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0, 't', 'E', 'X', 't', 0,
                                       'i', 'C', 'C', 'P', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};

// Fills `out` (its rows given by `rows`, sized by the caller after the header);
// kept apart so that the long jump lands in a frame of plain values.
State png_decode(png_structp png, png_infop info, PngInput& input, Lightness& out,
                 std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return State::damaged;
  png_set_read_fn(png, &input, png_read_memory);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, DROPPED_CHUNKS, sizeof DROPPED_CHUNKS / 5);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_chunk_malloc_max(png, 1u << 20);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!fits(width, height)) return State::over_limit;
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_expand(png);  // palettes, low bit depths and tRNS to 8-bit channels
  const png_byte type = png_get_color_type(png, info);
  if ((type & PNG_COLOR_MASK_COLOR) != 0 || type == PNG_COLOR_TYPE_PALETTE)
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  png_color_16 white{};
  white.red = white.green = white.blue = white.gray = 255;
  png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != width) return State::damaged;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * width;
  png_read_image(png, rows.data());
  return State::read;
}

Lightness decode_png(std::string_view bytes) {
  Lightness out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
  if (png == nullptr) return out;
  png_infop info = png_create_info_struct(png);
  if (info != nullptr) {
    PngInput input{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    std::vector<png_bytep> rows;
    out.state = png_decode(png, info, input, out, rows);
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (out.state != State::read) out.pixels.clear();
  return out;
}

// ---- JPEG

// The most scans of a progressive JPEG decoded: each costs a pass over the
// whole picture, and a crafted file may hold thousands of empty ones.
constexpr int MAX_SCANS = 500;

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool over_limit = false;
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}
void jpeg_quiet_level(j_common_ptr, int) {}

void jpeg_count_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > MAX_SCANS) {
    reinterpret_cast<JpegError*>(info->err)->over_limit = true;
    jpeg_fail(info);
  }
}

State jpeg_decode(jpeg_decompress_struct& info, JpegError& error, std::string_view bytes, Lightness& out) {
  if (setjmp(error.jump)) return error.over_limit ? State::over_limit : State::damaged;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return State::damaged;
  if (!fits(info.image_width, info.image_height)) return State::over_limit;
  info.out_color_space = JCS_GRAYSCALE;
  // The whole coefficient image of a progressive picture, at most.
  info.mem->max_memory_to_use = MAX_PIXELS * 4 * 2;
  jpeg_start_decompress(&info);
  if (info.output_components != 1) return State::damaged;
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.pixels.resize(static_cast<std::size_t>(info.output_width) * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return State::damaged;
  }
  jpeg_finish_decompress(&info);
  return State::read;
}

Lightness decode_jpeg(std::string_view bytes) {
  Lightness out;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.output_message = jpeg_quiet;
  error.manager.emit_message = jpeg_quiet_level;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_count_scans;
  info.progress = &progress;
  out.state = jpeg_decode(info, error, bytes, out);
  jpeg_destroy_decompress(&info);
  if (out.state != State::read) out.pixels.clear();
  return out;
}

// ---- GIF

struct GifInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

int gif_read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(length < 0 ? 0 : length), in->size - in->at);
  std::memcpy(out, in->data + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The first image of a GIF on its screen, with the screen's pixels that it
// does not cover, and its transparent ones, white.
Lightness decode_gif(std::string_view bytes) {
  Lightness out;
  GifInput input{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, gif_read_memory, &error));
  if (!gif) return out;
  const std::size_t screen_w = static_cast<std::size_t>(std::max(0, gif->SWidth));
  const std::size_t screen_h = static_cast<std::size_t>(std::max(0, gif->SHeight));
  int transparent = -1;
  while (true) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return out;
    if (record == TERMINATE_RECORD_TYPE) return out;  // no image at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return out;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return out;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return out;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return out;
    break;
  }
  const GifImageDesc& image = gif->Image;
  const std::size_t width = screen_w, height = screen_h;
  if (width > 0 && height > 0 && !fits(width, height)) {
    out.state = State::over_limit;
    return out;
  }
  if (width == 0 || height == 0 || image.Width <= 0 || image.Height <= 0 || image.Left < 0 || image.Top < 0 ||
      static_cast<std::size_t>(image.Width) > MAX_SIDE || static_cast<std::size_t>(image.Height) > MAX_SIDE)
    return out;
  const ColorMapObject* colours = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
  if (colours == nullptr) return out;
  // Lightness of each colour index (Rec. 601 weights), white for the transparent one.
  std::uint8_t lightness[256];
  for (int i = 0; i < 256; ++i) {
    if (i >= colours->ColorCount || i == transparent) {
      lightness[i] = 255;
      continue;
    }
    const GifColorType c = colours->Colors[i];
    lightness[i] = static_cast<std::uint8_t>((299 * c.Red + 587 * c.Green + 114 * c.Blue) / 1000);
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.assign(width * height, 255);
  std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
  // An interlaced image comes in four passes of rows.
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(image.Height));
  if (image.Interlace) {
    for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
      for (int y = start; y < image.Height; y += step) order.push_back(y);
  } else {
    for (int y = 0; y < image.Height; ++y) order.push_back(y);
  }
  for (const int y : order) {
    if (DGifGetLine(gif.get(), line.data(), image.Width) == GIF_ERROR) {
      out.state = State::damaged;
      out.pixels.clear();
      return out;
    }
    const std::size_t row = static_cast<std::size_t>(image.Top) + static_cast<std::size_t>(y);
    if (row >= height) continue;
    for (int x = 0; x < image.Width; ++x) {
      const std::size_t column = static_cast<std::size_t>(image.Left) + static_cast<std::size_t>(x);
      if (column < width) out.pixels[row * width + column] = lightness[line[static_cast<std::size_t>(x)]];
    }
  }
  out.state = State::read;
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Lightness decode_picture(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return decode_png(bytes);
  if (starts_with(bytes, "\xFF\xD8\xFF")) return decode_jpeg(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes);
  return {};
}

}  // namespace quenbase::carried
