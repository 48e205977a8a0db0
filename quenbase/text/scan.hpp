// Byte scanning: the searches that the message parser, the checks and the JSON
// writer run over long texts, where a loop over bytes would cost the most.
//
// Every search comes twice, with the same answers on every input:
//   scan::scalar::   plain C++ (scan_scalar_p.hpp), what every machine runs where
//                    SSE2 is not there; each search is described there;
//   scan::sse2::     sixteen bytes at a time (scan_sse2_p.hpp, x86 only).
// The unqualified names (scan::find_byte, ...) are the fastest twin this build
// has; QUENDRY_NO_SIMD builds the scalar twins alone. This folder is the only
// place in the tree that uses processor intrinsics. Both twins are inline: the
// searches are called for hops of a few bytes all the time.
//
// Positions are byte offsets into `s`. A search that finds nothing returns the
// end of what it searched (`s.size()`, or `end` where it takes one); a start
// beyond the end finds nothing.
#pragma once

#if defined(__SSE2__) && !defined(QUENDRY_NO_SIMD)
#define QUENDRY_SCAN_SSE2 1
#else
#define QUENDRY_SCAN_SSE2 0
#endif

#include "quenbase/text/scan_scalar_p.hpp"
#if QUENDRY_SCAN_SSE2
#include "quenbase/text/scan_sse2_p.hpp"
#endif

namespace quenbase::text::scan {

// The one switch between the twins.
#if QUENDRY_SCAN_SSE2
namespace fastest = sse2;
#else
namespace fastest = scalar;
#endif

using fastest::copy_until;
using fastest::find_byte;
using fastest::find_control_or;
using fastest::find_line_break;
using fastest::find_lines_beginning;
using fastest::find_non_ascii;
using fastest::find_non_ascii_or;
using fastest::find_pair;
using fastest::find_space_non_ascii_or;
using fastest::find_word_starts;

}  // namespace quenbase::text::scan
