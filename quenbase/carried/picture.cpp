// Each decoder keeps its library's errors inside: libpng and libjpeg report a
// fault by a long jump back into the decoding function (whose frame holds no
// object with a destructor between the jump's two ends), and say nothing on
// the standard streams; giflib returns its errors.
#include "quenbase/carried/picture_p.hpp"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <bit>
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

std::size_t reduced(std::size_t side, std::size_t factor) { return (side + factor - 1) / factor; }

// The smallest whole factor that brings a picture within `max_pixels`.
std::size_t factor_for(std::size_t width, std::size_t height, std::size_t max_pixels) {
  std::size_t factor = 1;
  while (reduced(width, factor) * reduced(height, factor) > std::max<std::size_t>(max_pixels, 1)) ++factor;
  return factor;
}

// Takes a picture's rows in order, each whole, and keeps the average of each
// square of factor × factor pixels (of fewer where the picture ends). At factor
// 1 the rows are decoded straight into the result.
//
// The rows of a square are summed column by column in 16-bit sums (which hold
// up to 257 rows of 255), sixteen columns at a time in the compiler's vectors
// (SSE2 or NEON); each square's columns are added up at its last row.
class Reducer {
 public:
  void start(std::size_t width, std::size_t height, std::size_t factor, Lightness& out) {
    width_ = width;
    height_ = height;
    factor_ = std::min(factor, MAX_FACTOR);
    out_ = &out;
    y_ = 0;
    out.width = static_cast<int>(reduced(width, factor_));
    out.height = static_cast<int>(reduced(height, factor_));
    out.factor = static_cast<int>(factor_);
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    if (factor_ > 1) {
      const std::size_t padded = (width + STEP - 1) / STEP * STEP;
      row_.assign(padded, 0);  // the columns past the width stay 0
      sums_.assign(padded, 0);
    }
  }

  // Where the next row is to be written: `width` bytes.
  std::uint8_t* row() {
    if (factor_ == 1) return out_->pixels.data() + y_ * width_;
    return row_.data();
  }

  // The row written at row() is complete.
  void add_row() {
    if (factor_ > 1) {
      const std::uint8_t* row = row_.data();
      std::uint16_t* column = sums_.data();
      const bool first = y_ % factor_ == 0;  // the first row of a square starts its sums afresh
      for (std::size_t at = 0, end = sums_.size(); at < end; at += STEP) {
        Bytes16 bytes;
        std::memcpy(&bytes, row + at, sizeof bytes);
        Sums8 low = widen<0>(bytes), high = widen<8>(bytes);
        if (!first) {
          Sums8 sums;
          std::memcpy(&sums, column + at, sizeof sums);
          low += sums;
          std::memcpy(&sums, column + at + 8, sizeof sums);
          high += sums;
        }
        std::memcpy(column + at, &low, sizeof low);
        std::memcpy(column + at + 8, &high, sizeof high);
      }
      const std::size_t rows_in_square = (y_ + 1) % factor_ == 0 ? factor_ : (y_ + 1 == height_ ? (y_ + 1) % factor_ : 0);
      if (rows_in_square != 0) emit(rows_in_square);
    }
    ++y_;
  }

 private:
  // 255 × 257 fits a 16-bit sum.
  static constexpr std::size_t MAX_FACTOR = 257;
  static constexpr std::size_t STEP = 16;
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  using Sums8 = std::uint16_t __attribute__((vector_size(16)));

  // Bytes 0–7 (with `From` 8, bytes 8–15) of sixteen as 16-bit numbers: each byte
  // beside a zero byte, on the side the byte order wants (one unpacking
  // instruction on SSE2 or NEON).
  template <int From>
  static Sums8 widen(Bytes16 bytes) {
    constexpr Bytes16 zero{};
    constexpr int F = From, Z = From + 16;
    Bytes16 pairs;
    if constexpr (std::endian::native == std::endian::little)
      pairs = __builtin_shufflevector(bytes, zero, F, Z, F + 1, Z + 1, F + 2, Z + 2, F + 3, Z + 3, F + 4, Z + 4,
                                      F + 5, Z + 5, F + 6, Z + 6, F + 7, Z + 7);
    else
      pairs = __builtin_shufflevector(zero, bytes, F, Z, F + 1, Z + 1, F + 2, Z + 2, F + 3, Z + 3, F + 4, Z + 4,
                                      F + 5, Z + 5, F + 6, Z + 6, F + 7, Z + 7);
    Sums8 out;
    std::memcpy(&out, &pairs, sizeof out);
    return out;
  }

  // (sum + count / 2) / count by a multiplication, exact for every sum of up to
  // MAX_FACTOR² pixels (below 2^25, so that the reciprocal's error, under 2^-48
  // of it, stays under the 1/count that would move the quotient).
  struct Divide {
    explicit Divide(std::size_t count) : half(count / 2), reciprocal(((std::uint64_t{1} << 48) + count - 1) / count) {}
    std::uint64_t rounded(std::uint64_t sum) const { return ((sum + half) * reciprocal) >> 48; }
    std::uint64_t half, reciprocal;
  };

  void emit(std::size_t rows_in_square) {
    switch (factor_) {
      case 2: emit_squares<2>(rows_in_square); return;
      case 3: emit_squares<3>(rows_in_square); return;
      case 4: emit_squares<4>(rows_in_square); return;
      case 5: emit_squares<5>(rows_in_square); return;
      default: emit_squares<0>(rows_in_square); return;
    }
  }

  // The squares of a row of them; FACTOR the factor when it is known here (the
  // common small ones, whose columns add up without a loop), else 0.
  template <std::size_t FACTOR>
  void emit_squares(std::size_t rows_in_square) {
    const std::size_t factor = FACTOR != 0 ? FACTOR : factor_;
    const std::size_t whole_squares = width_ / factor, out_width = reduced(width_, factor);
    std::uint8_t* out = out_->pixels.data() + (y_ / factor) * out_width;
    const std::uint16_t* column = sums_.data();
    const Divide whole(factor * rows_in_square);
    for (std::size_t ox = 0; ox < whole_squares; ++ox, column += factor) {
      std::uint32_t sum = 0;
      for (std::size_t k = 0; k < factor; ++k) sum += column[k];
      out[ox] = static_cast<std::uint8_t>(whole.rounded(sum));
    }
    if (whole_squares < out_width) {  // the narrower square at the right edge
      const std::size_t columns = width_ - whole_squares * factor;
      std::uint32_t sum = 0;
      for (std::size_t k = 0; k < columns; ++k) sum += column[k];
      out[whole_squares] = static_cast<std::uint8_t>(Divide(columns * rows_in_square).rounded(sum));
    }
  }

  std::size_t width_ = 0, height_ = 0, factor_ = 1, y_ = 0;
  Lightness* out_ = nullptr;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint16_t> sums_;
};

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

std::uint8_t luma(unsigned red, unsigned green, unsigned blue) {
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue) / 1000);
}

// A lightness seen through `alpha` over white.
std::uint8_t over_white(unsigned lightness, unsigned alpha) {
  return static_cast<std::uint8_t>((lightness * alpha + 255 * (255 - alpha) + 127) / 255);
}

// How the samples of a row as libpng gives it (8 bits or fewer each, unpacked
// to a byte a sample, with no other transformation) become lightness.
struct PngShades {
  int channels = 1;  // 1: grey level or palette index, through `table`; 2: grey, alpha; 3: RGB; 4: RGBA
  int depth = 8;     // bits a sample: below 8 (one channel only), several samples share a byte
  std::uint8_t table[256] = {};
  std::uint8_t spread[256][8] = {};  // below 8 bits: the lightness of each sample of a byte, in order
  bool keyed = false;             // RGB: one colour stands for transparency
  png_byte key[3] = {0, 0, 0};

  // Below 8 bits, `spread` from `table`.
  void spread_table() {
    const int per_byte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (unsigned b = 0; b < 256; ++b)
      for (int k = 0; k < per_byte; ++k) spread[b][k] = table[(b >> (8 - depth * (k + 1))) & mask];
  }

  template <std::size_t PER_BYTE>
  void unpack(const png_byte* row, std::uint8_t* out, std::size_t width) const {
    const std::size_t whole = width / PER_BYTE;
    for (std::size_t i = 0; i < whole; ++i, out += PER_BYTE) std::memcpy(out, spread[row[i]], PER_BYTE);
    if (width % PER_BYTE != 0) std::memcpy(out, spread[row[whole]], width % PER_BYTE);
  }

  void to_lightness(const png_byte* row, std::uint8_t* out, std::size_t width) const {
    switch (channels) {
      case 1:
        switch (depth) {
          case 1: unpack<8>(row, out, width); return;
          case 2: unpack<4>(row, out, width); return;
          case 4: unpack<2>(row, out, width); return;
          default: break;
        }
        for (std::size_t x = 0; x < width; ++x) out[x] = table[row[x]];
        return;
      case 2:
        for (std::size_t x = 0; x < width; ++x, row += 2) out[x] = over_white(row[0], row[1]);
        return;
      case 3:
        for (std::size_t x = 0; x < width; ++x, row += 3)
          out[x] = keyed && row[0] == key[0] && row[1] == key[1] && row[2] == key[2] ? 255 : luma(row[0], row[1], row[2]);
        return;
      default:
        for (std::size_t x = 0; x < width; ++x, row += 4) out[x] = over_white(luma(row[0], row[1], row[2]), row[3]);
        return;
    }
  }
};

// The shades of a picture of 8 bits a sample or fewer, from its palette and
// its transparency chunk.
PngShades png_shades(png_structp png, png_infop info) {
  PngShades shades;
  const png_byte type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  png_bytep alphas = nullptr;
  int alpha_count = 0;
  png_color_16p transparent = nullptr;
  const bool has_trns = png_get_tRNS(png, info, &alphas, &alpha_count, &transparent) != 0;
  switch (type) {
    case PNG_COLOR_TYPE_PALETTE: {
      png_colorp palette = nullptr;
      int colours = 0;
      if (png_get_PLTE(png, info, &palette, &colours) == 0) colours = 0;
      // An index past the palette (a fault libpng lets pass) shows as white.
      for (int i = 0; i < 256; ++i) {
        if (i >= colours) {
          shades.table[i] = 255;
          continue;
        }
        const std::uint8_t lightness = luma(palette[i].red, palette[i].green, palette[i].blue);
        shades.table[i] = has_trns && alphas != nullptr && i < alpha_count ? over_white(lightness, alphas[i]) : lightness;
      }
      break;
    }
    case PNG_COLOR_TYPE_GRAY: {
      const int top = (1 << depth) - 1;
      for (int v = 0; v <= top; ++v) shades.table[v] = static_cast<std::uint8_t>(v * 255 / top);
      if (has_trns && transparent != nullptr && transparent->gray <= top) shades.table[transparent->gray] = 255;
      break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA: shades.channels = 2; break;
    case PNG_COLOR_TYPE_RGB:
      shades.channels = 3;
      if (has_trns && transparent != nullptr) {
        shades.keyed = true;
        shades.key[0] = static_cast<png_byte>(transparent->red);
        shades.key[1] = static_cast<png_byte>(transparent->green);
        shades.key[2] = static_cast<png_byte>(transparent->blue);
      }
      break;
    default: shades.channels = 4; break;
  }
  if (depth < 8) {
    shades.depth = depth;
    shades.spread_table();
  }
  return shades;
}

// Fills `out` through `reducer`, each row decoded into `raw` first (an
// interlaced picture whole, its rows given by `rows`); the objects are the
// caller's, so that the long jump lands in a frame of plain values.
State png_decode(png_structp png, png_infop info, PngInput& input, const Fit& fit, Lightness& out,
                 Reducer& reducer, PngShades& shades, std::vector<png_byte>& raw, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return State::damaged;
  png_set_read_fn(png, &input, png_read_memory);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, DROPPED_CHUNKS, sizeof DROPPED_CHUNKS / 5);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_chunk_malloc_max(png, 1u << 20);
  // The checksums guard against faults in storage, not against a crafted file
  // (which carries sums that match): a code is read from what the pixels show.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!fits(width, height)) return State::over_limit;
  if (width < fit.min_side || height < fit.min_side) {
    out.too_small = true;
    return State::read;
  }
  if (png_get_bit_depth(png, info) == 16) {
    // Wider samples, and a transparent colour given in them, are left to libpng.
    png_set_strip_16(png);
    png_set_expand(png);
    if ((png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) != 0) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_color_16 white{};
    white.red = white.green = white.blue = white.gray = 255;
    png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
  } else {
    shades = png_shades(png, info);
  }
  const bool interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != (width * static_cast<std::size_t>(shades.channels * shades.depth) + 7) / 8) return State::damaged;
  reducer.start(width, height, factor_for(width, height, fit.max_pixels), out);
  if (interlaced) {
    // Each pass adds to every row, so the rows stand whole until the last pass.
    raw.resize(row_bytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + y * row_bytes;
    png_read_image(png, rows.data());
  } else {
    raw.resize(row_bytes);
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    png_bytep row = interlaced ? rows[y] : raw.data();
    if (!interlaced) png_read_row(png, row, nullptr);
    shades.to_lightness(row, reducer.row(), width);
    reducer.add_row();
  }
  return State::read;
}

Lightness decode_png(std::string_view bytes, const Fit& fit) {
  Lightness out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
  if (png == nullptr) return out;
  png_infop info = png_create_info_struct(png);
  if (info != nullptr) {
    PngInput input{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    Reducer reducer;
    PngShades shades;
    for (int v = 0; v < 256; ++v) shades.table[v] = static_cast<std::uint8_t>(v);  // as libpng converts wide samples
    std::vector<png_byte> raw;
    std::vector<png_bytep> rows;
    out.state = png_decode(png, info, input, fit, out, reducer, shades, raw, rows);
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

// libjpeg's own scaling decodes each 8 × 8 block to M × M pixels, M from 1 to
// 8, which spares most of the work; the reducer takes the rest of the way.
struct JpegScale {
  unsigned eighths = 8;
};

// The reducer's factor for a JPEG decoded at `eighths` of its size.
std::size_t jpeg_then(std::size_t width, std::size_t height, std::size_t max_pixels, unsigned eighths) {
  return factor_for(reduced(width * eighths, 8), reduced(height * eighths, 8), max_pixels);
}

// By halves (8/8, 4/8, 2/8, 1/8, the decoder's quickest) as far as the whole
// factor allows, when that and the reducer together come to that factor. When
// they would come to more (a factor of 3 would be 2 × 2), the scale of eighths
// that reduces the picture least, so that a code's modules keep at least as many
// pixels as a PNG's of the same size would; of equals, the smallest scale.
JpegScale jpeg_scale(std::size_t width, std::size_t height, std::size_t max_pixels) {
  const std::size_t factor = factor_for(width, height, max_pixels);
  JpegScale best;
  while (best.eighths > 1 && 8 / (best.eighths / 2) <= factor) best.eighths /= 2;
  // The whole reduction is 8 × then / eighths.
  std::size_t then = jpeg_then(width, height, max_pixels, best.eighths);
  if (8 * then == factor * best.eighths) return best;
  for (unsigned m = 7; m >= 1; --m) {
    const std::size_t then_m = jpeg_then(width, height, max_pixels, m);
    if (then_m * best.eighths <= then * m) {
      best.eighths = m;
      then = then_m;
    }
  }
  return best;
}

State jpeg_decode(jpeg_decompress_struct& info, JpegError& error, std::string_view bytes, const Fit& fit,
                  Lightness& out, Reducer& reducer) {
  if (setjmp(error.jump)) return error.over_limit ? State::over_limit : State::damaged;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return State::damaged;
  if (!fits(info.image_width, info.image_height)) return State::over_limit;
  if (info.image_width < fit.min_side || info.image_height < fit.min_side) {
    out.too_small = true;
    return State::read;
  }
  info.out_color_space = JCS_GRAYSCALE;
  const JpegScale scale = jpeg_scale(info.image_width, info.image_height, fit.max_pixels);
  info.scale_num = scale.eighths;
  info.scale_denom = 8;
  // The fast integer transform: a little less exact, which no code's modules feel.
  info.dct_method = JDCT_IFAST;
  // The whole coefficient image of a progressive picture, at most.
  info.mem->max_memory_to_use = MAX_PIXELS * 4 * 2;
  jpeg_start_decompress(&info);
  if (info.output_components != 1) return State::damaged;
  reducer.start(info.output_width, info.output_height,
                factor_for(info.output_width, info.output_height, fit.max_pixels), out);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reducer.row();
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return State::damaged;
    reducer.add_row();
  }
  jpeg_finish_decompress(&info);
  out.factor = static_cast<int>((8 * static_cast<std::size_t>(out.factor) + scale.eighths - 1) / scale.eighths);
  return State::read;
}

Lightness decode_jpeg(std::string_view bytes, const Fit& fit) {
  Lightness out;
  Reducer reducer;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.output_message = jpeg_quiet;
  error.manager.emit_message = jpeg_quiet_level;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_count_scans;
  info.progress = &progress;
  out.state = jpeg_decode(info, error, bytes, fit, out, reducer);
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
Lightness decode_gif(std::string_view bytes, const Fit& fit) {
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
  if (width < fit.min_side || height < fit.min_side) {
    out.too_small = true;
    out.state = State::read;
    return out;
  }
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
  const std::size_t left = static_cast<std::size_t>(image.Left), top = static_cast<std::size_t>(image.Top);
  const std::size_t image_w = static_cast<std::size_t>(image.Width), image_h = static_cast<std::size_t>(image.Height);
  // The screen's rows are made in order, so the lines of an interlaced image
  // (which come in four passes of rows) are all read first; those of a plain
  // one are taken as they come.
  std::vector<GifPixelType> lines(image.Interlace ? image_w * image_h : image_w);
  const auto line_of = [&](std::size_t y) { return lines.data() + (image.Interlace ? y * image_w : 0); };
  if (image.Interlace)
    for (const auto& [start, step] : {std::pair{0u, 8u}, std::pair{4u, 8u}, std::pair{2u, 4u}, std::pair{1u, 2u}})
      for (std::size_t y = start; y < image_h; y += step)
        if (DGifGetLine(gif.get(), line_of(y), image.Width) == GIF_ERROR) return out;
  Reducer reducer;
  reducer.start(width, height, factor_for(width, height, fit.max_pixels), out);
  const std::size_t covered = left < width ? std::min(image_w, width - left) : 0;
  for (std::size_t row = 0; row < height; ++row) {
    std::uint8_t* pixels = reducer.row();
    const bool in_image = row >= top && row - top < image_h;
    if (in_image && !image.Interlace && DGifGetLine(gif.get(), line_of(row - top), image.Width) == GIF_ERROR) {
      out = Lightness{};
      return out;
    }
    if (!in_image || covered == 0) {
      std::memset(pixels, 255, width);
    } else {
      std::memset(pixels, 255, left);
      const GifPixelType* line = line_of(row - top);
      for (std::size_t x = 0; x < covered; ++x) pixels[left + x] = lightness[line[x]];
      std::memset(pixels + left + covered, 255, width - left - covered);
    }
    reducer.add_row();
  }
  // Lines below the screen show nothing, but a picture that is cut short there is damaged all the same.
  if (!image.Interlace)
    for (std::size_t y = top < height ? height - top : 0; y < image_h; ++y)
      if (DGifGetLine(gif.get(), line_of(y), image.Width) == GIF_ERROR) {
        out = Lightness{};
        return out;
      }
  out.state = State::read;
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Lightness decode_picture(std::string_view bytes, const Fit& fit) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return decode_png(bytes, fit);
  if (starts_with(bytes, "\xFF\xD8\xFF")) return decode_jpeg(bytes, fit);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes, fit);
  return {};
}

}  // namespace quenbase::carried
