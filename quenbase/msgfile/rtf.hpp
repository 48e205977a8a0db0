// The compressed RTF body of an Outlook message (LZFu, or MELA for stored without
// compression) and the HTML that mail programs encapsulate in such RTF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenbase::msgfile {

// A compressed RTF stream that cannot be decoded; what() says why.
struct RtfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The CRC of compressed RTF data: the common CRC-32 table, started at 0 and with no
// final inversion.
std::uint32_t rtf_crc(std::string_view data);

// The RTF text of a compressed RTF stream. Every read is bounds-checked and the
// output never exceeds the declared raw size nor `limit`. Throws RtfError for a
// short header, an unknown type, a CRC mismatch or data that ends before its end
// marker.
std::string decompress_rtf(std::string_view stream, std::size_t limit);

// The document's code page, from its \ansicpg control word; none when it names none.
std::optional<int> rtf_ansicpg(std::string_view rtf);

// The HTML encapsulated in RTF written "\fromhtml1": the \*\htmltag groups and the
// text outside \htmlrtf … \htmlrtf0 runs, in UTF-8 (\'hh bytes in the document's
// \ansicpg code page, \uN characters). Empty when `rtf` holds no encapsulated HTML.
std::string html_from_rtf(std::string_view rtf);

}  // namespace quenbase::msgfile
