// The text that a page's content streams show, read straight from their bytes:
// the PDF reader's fast way for well-formed streams. Within C++17, for the
// unit built on qpdf (see pdf_p.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenbase::carried {

// A TJ array's gap, in thousandths of a text unit, wide enough to stand for a space.
inline constexpr double WORD_GAP = 250;

// The text of a content stream: the strings of Tj, ', " and TJ, with a line
// break where the text moves (Td, TD, T*, Tm, BT, ET, and after ' and ") and a
// space for a gap of WORD_GAP or more in a TJ array. Bytes outside printable
// ASCII, which a font's own encoding gives, stand as spaces. Of an operator's
// operands the first 16 are kept, and the last of them is the one shown.
//
// Nothing when the stream holds what only a full parser reads as a parser
// would (an inline image, a bad token, an operator inside an array or a
// dictionary, nesting past 64, an unbalanced bracket, a stream cut inside an
// object): the caller then parses it with qpdf, which gives the same text for
// every stream that this reads.
std::optional<std::string> content_stream_text(std::string_view content);

}  // namespace quenbase::carried
