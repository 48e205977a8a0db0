// Byte scanning: the searches that the message parser, the checks and the JSON
// writer run over long texts, where a loop over bytes would cost the most.
//
// Every search comes in twins, with the same answers on every input:
//   scan::scalar::   plain C++ (scan_scalar_p.hpp), what every machine runs where
//                    neither SSE2 nor NEON is there; each search is described there;
//   scan::sse2::     sixteen bytes at a time (scan_sse2_p.hpp, x86 only);
//   scan::neon::     sixteen bytes at a time (scan_neon_p.hpp, 64-bit ARM only).
// The unqualified names (scan::find_byte, ...) are the fastest twin this build
// has; QUENDRY_NO_SIMD builds the scalar twins alone. This folder is the only
// place in the tree that uses processor intrinsics. The twins are inline: the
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
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(QUENDRY_NO_SIMD)
#define QUENDRY_SCAN_NEON 1
#else
#define QUENDRY_SCAN_NEON 0
#endif

#include "quenbase/text/scan_scalar_p.hpp"
#if QUENDRY_SCAN_SSE2
#include "quenbase/text/scan_sse2_p.hpp"
#endif
#if QUENDRY_SCAN_NEON
#include "quenbase/text/scan_neon_p.hpp"
#endif

namespace quenbase::text::scan {

// The one switch between the twins.
#if QUENDRY_SCAN_SSE2
namespace fastest = sse2;
#elif QUENDRY_SCAN_NEON
namespace fastest = neon;
#else
namespace fastest = scalar;
#endif

using fastest::copy_until;
using fastest::count_control_or;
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
