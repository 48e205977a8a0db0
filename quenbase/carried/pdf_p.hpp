// The PDF reader proper, on qpdf. Its unit is compiled as C++17: qpdf's headers
// (JSON.hh, whose class holds a vector of itself) do not compile as C++20 with
// clang, the fuzzing compiler. So this header, too, stays within C++17.
#pragma once

#include "quenbase/carried/content.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quenbase::carried {

// read_pdf, with the passwords as `count` strings from `passwords`.
Content read_pdf_document(std::string_view bytes, const std::string* passwords, std::size_t count);

// The text of a content stream by qpdf's parser: what content_stream_text
// (pdf_text_p.hpp) must give for every stream it reads itself.
std::string parsed_content_stream_text(std::string_view content);

}  // namespace quenbase::carried
