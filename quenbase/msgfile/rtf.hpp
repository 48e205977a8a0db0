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
// text outside \htmlrtf … \htmlrtf0 runs, in UTF-8, with \uN characters as they are
// and \'hh bytes (and bytes as they stand) in the code page of where they stand:
// a \cpgN of their group, else the \cpgN or \fcharsetN that the font table gives
// the current font (\fN, else the default font \deffN), else the document's
// \ansicpg, else `codepage`. Fonts and \cpg hold until their group ends.
// Empty when `rtf` holds no encapsulated HTML.
std::string html_from_rtf(std::string_view rtf, int codepage = 1252);

}  // namespace quenbase::msgfile
