// Windows code pages, as Outlook names the character set of 8-bit text.
#pragma once

#include <string>
#include <string_view>

namespace quenbase::msgfile {

// `bytes` in Windows code page `codepage` (1252, 932, 65001, …) as UTF-8; what does
// not decode becomes U+FFFD. An unknown code page is read as 1252.
std::string from_codepage(std::string_view bytes, int codepage);

}  // namespace quenbase::msgfile
