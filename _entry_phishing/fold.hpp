// How the message box shows a message too large to show whole. A text box holding
// a hundred megabytes takes minutes to fill and gigabytes to hold, and nobody reads
// two million lines of an attachment's base64; the analysis, not the box, needs
// every byte. So a large message is shown with its bulk folded away, each fold a
// marked line that says what it stands for, while the analysis reads the full text.
//
// Folding keeps everything a reader looks at: the headers, the text parts, the
// first lines of each block of encoded data. What goes:
// 1. in a run of lines that read as encoded data (base64 and nothing else, at least
//    40 characters), everything after its first KEPT_DATA_LINES lines;
// 2. if the text is still larger than SHOWN_BYTES after that, everything after the
//    last line break before that size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace entry_phishing {

// A message of up to this many bytes is shown whole, as it is.
inline constexpr std::size_t SHOWN_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t KEPT_DATA_LINES = 4;

// What the box shows for `text`: nothing when the text is shown whole, else the
// folded text.
std::optional<std::string> folded_for_display(std::string_view text);

}  // namespace entry_phishing
