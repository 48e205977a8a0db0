// Line scanning and the index of possible multipart delimiter lines.
// Internal to quenbase::mime.
#pragma once

#include "quenbase/text/keyed_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quenbase::mime::detail {

struct Line {
  std::size_t begin, end, next;  // content [begin, end); `next` starts the next line
};

// The line of `s` that starts at `pos`, looking no further than `end`. Lines
// end at LF, CR LF or CR.
Line line_at(std::string_view s, std::size_t pos, std::size_t end);

// Where the lines of `s` that begin with "--" begin, in text order.
std::vector<std::size_t> dash_line_starts(std::string_view s);

// Every line that begins with "--", grouped by what follows the dashes (with
// trailing white space removed), each group in text order. Built once over the
// whole text; a multipart at any depth then finds its delimiter lines by one
// binary search, so nested bodies are never scanned again.
//
// The lines are sorted by a hash of their text under a per-process random key
// (lines written to share a hash cannot be planned), by a radix sort: the
// passes read and write memory in order, where a hash table would be probed
// at random, which is what costs once a text of many distinct delimiter lines
// outgrows the caches. Lines whose hashes agree while their texts differ are
// told apart all the same.
class DelimiterIndex {
 public:
  using Hash = std::uint64_t (*)(std::string_view);
  // `hash` is for tests, which give weak ones to make texts share hashes.
  explicit DelimiterIndex(std::string_view text, Hash hash = text::keyed_hash);
  // Where the lines that read "--" followed by `token` begin, in text order.
  std::span<const std::size_t> lines_of(std::string_view token) const;

 private:
  std::string_view token_at(std::size_t line_begin) const;
  // Whether the line reads "--", `token`, then nothing but blanks.
  bool line_reads(std::size_t line_begin, std::string_view token) const;

  std::string_view text_;
  Hash hash_;
  std::vector<std::size_t> begins_;    // line starts, in the order of hashes_
  std::vector<std::uint64_t> hashes_;  // ascending
};

}  // namespace quenbase::mime::detail
