// libFuzzer entry for the message-file reader. The content decides what it is fed
// to, so that real files given as seeds reach the reader they belong to: bytes
// that start with the Outlook signature (or most of it) go whole to open_bytes and
// so to the Outlook reader; any other input's last byte picks what the rest goes
// to: open_bytes (the format rules, text, mailboxes and the refusals), the
// compressed RTF decoder, the HTML-in-RTF extractor with a code page of its own,
// or the directory generator: a few bytes choose the number of entries (up to
// 262,140), the shape of the directory and the names of its entries, and the
// rest are (offset, byte) changes to the built file, so that huge directories,
// whole or damaged, need no input of their size.
// The only failures allowed are the reader's own errors, and whatever comes out
// must be valid UTF-8.
//
// Seed it with the shared corpus, Outlook files and all, e.g.
//   mkdir -p /tmp/msg-fuzz && build-fuzz/fuzz_msgfile /tmp/msg-fuzz ../shared/corpus/msg ../shared/corpus/mime
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/rtf_p.hpp"
#include "quenbase/text.hpp"
#include "tests/support/cfb_shapes.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mf = quenbase::msgfile;

namespace {

void must_be_utf8(std::string_view text) {
  if (!quenbase::text::is_valid_utf8(text)) std::abort();
}

bool starts_like_outlook(std::string_view bytes) {
  constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  std::size_t same = 0;
  for (std::size_t i = 0; i < SIGNATURE.size() && i < bytes.size(); ++i) same += bytes[i] == SIGNATURE[i];
  return same >= 6;
}

// A container built from `spec`: entries = 4 * (spec[0] + 256 * spec[1]), the
// shape and the names from spec[2] and spec[3], then each 4 bytes of the rest an
// offset (3 bytes, from the start of the file, wrapped to its size) and the byte
// to put there.
std::string generated(std::string_view spec) {
  if (spec.size() < 4) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(spec[i]); };
  const std::uint32_t entries = 4u * (byte(0) + 256u * byte(1));
  const auto shape = static_cast<cfb_shapes::Shape>(byte(2) % 4);
  const auto names = static_cast<cfb_shapes::Names>(byte(3) % 4);
  std::string file = cfb_shapes::build(entries, shape, names);
  for (std::size_t i = 4; i + 4 <= spec.size(); i += 4) {
    const std::size_t at = (byte(i) | (byte(i + 1) << 8) | (std::size_t{byte(i + 2)} << 16)) % file.size();
    file[at] = spec[i + 3];
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string_view rest = all.substr(0, size - 1);
  try {
    if (starts_like_outlook(all)) {
      must_be_utf8(mf::open_bytes(all).text);
      return 0;
    }
    switch (data[size - 1] % 5) {
      case 0:
        must_be_utf8(mf::open_bytes(rest).text);
        break;
      case 1: {
        const std::string rtf = mf::decompress_rtf(rest, 1 << 20);
        if (rtf.size() > (1 << 20)) std::abort();
        break;
      }
      case 2:
        must_be_utf8(mf::html_from_rtf(rest));
        break;
      case 3:
        must_be_utf8(mf::html_from_rtf(rest, 932));
        break;
      default:
        if (const std::string file = generated(rest); !file.empty()) must_be_utf8(mf::open_bytes(file).text);
        break;
    }
  } catch (const mf::OpenError&) {
  } catch (const mf::RtfError&) {
  }
  return 0;
}
