// Windows code pages, as Outlook names the character set of 8-bit text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenbase::msgfile {

// `bytes` in Windows code page `codepage` (1252, 932, 65001, …) as UTF-8; what does
// not decode becomes U+FFFD. An unknown code page is read as 1252.
std::string from_codepage(std::string_view bytes, int codepage);

// The Windows ("ANSI") code page of a Windows locale identifier (1041: 932), as
// Windows stores 8-bit text written under that locale; 0 when the identifier is
// unknown. ICU names the locale and its script; the script, or for Latin script
// the language, gives the code page.
int codepage_of_locale(std::uint32_t lcid);

// True for the 7-bit transport encodings (ISO-2022-JP, -KR, -CN, HZ, UTF-7,
// US-ASCII): what a message was sent in, never what 8-bit text is stored in.
bool is_transport_codepage(int codepage);

// The code page that stored 8-bit text of a message sent in `codepage` is in: the
// Windows code page of the same language for a transport encoding (50220: 932),
// else `codepage` itself.
int stored_codepage(int codepage);

}  // namespace quenbase::msgfile
