// The scalar twins of the byte searches: what a machine without SSE2 runs. Their
// loops live in scan_scalar_p.hpp, where the SSE2 twins take their tails from.
#include "quenbase/text/scan.hpp"
#include "quenbase/text/scan_scalar_p.hpp"

namespace quenbase::text::scan::scalar {

// Holds no search logic: the functions pass their arguments on unchanged to the loop of the same
// name and hand back its result. Nothing is kept here between calls; what a caller carries on,
// such as the write position or the word state, travels by reference.
std::size_t find_byte(std::string_view s, std::size_t from, char c) { return loops::find_byte(s, from, c); }

// Folding works one way: 'a' also finds 'A', but 'A' finds only itself.
std::size_t find_pair(std::string_view s, std::size_t from, char first, char second) {
  return loops::find_pair(s, from, first, second);
}

std::size_t find_line_break(std::string_view s, std::size_t from, std::size_t end) {
  return loops::find_line_break(s, from, end);
}

void find_lines_beginning(std::string_view s, char first, char second, std::vector<std::size_t>& out) {
  loops::find_lines_beginning(s, first, second, out);
}

std::size_t find_non_ascii(std::string_view s, std::size_t from, std::size_t end) {
  return loops::find_non_ascii(s, from, end);
}

std::size_t find_non_ascii_or(std::string_view s, std::size_t from, std::size_t end, char stop) {
  return loops::find_non_ascii_or(s, from, end, stop);
}

std::size_t find_space_non_ascii_or(std::string_view s, std::size_t from, std::string_view stops) {
  return loops::find_space_non_ascii_or(s, from, stops);
}

std::size_t find_control_or(std::string_view s, std::size_t from, char a, char b) {
  return loops::find_control_or(s, from, a, b);
}

// The stop byte is not copied: "ab<c" from 0 with '<' moves `out` by two and returns 2.
std::size_t copy_until(std::string_view s, std::size_t from, char stop, char*& out) {
  return loops::copy_until(s, from, stop, out);
}

// Keep `prev_word` between adjoining ranges: if "ab" is split after 'a', it is true for the second
// call, and 'b' is not reported.
std::size_t find_word_starts(std::string_view s, std::size_t begin, std::size_t end, char lead_a, char lead_b,
                             bool& prev_word, std::uint32_t* out) {
  return loops::find_word_starts(s, begin, end, lead_a, lead_b, prev_word, out);
}

}  // namespace quenbase::text::scan::scalar
