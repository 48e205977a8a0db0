// Line scanning and the index of possible multipart delimiter lines.
// Internal to quenbase::mime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quenbase::mime::detail {

// The first CR or LF in [pos, end) of `s`, or `end`.
std::size_t find_line_break(std::string_view s, std::size_t pos, std::size_t end);

struct Line {
  std::size_t begin, end, next;  // content [begin, end); `next` starts the next line
};

// Splits text into lines that end at LF, CR LF or CR.
class LineReader {
 public:
  explicit LineReader(std::string_view text);
  // The line that starts at `pos`, looking no further than `end`.
  Line at(std::size_t pos, std::size_t end) const;

 private:
  std::string_view s_;
  bool has_cr_;  // without any CR, memchr finds each line end
};

// Every line that begins with "--", grouped by what follows the dashes (with
// trailing white space removed), each group in text order. Built in one pass
// over the whole text; a multipart at any depth then finds its delimiter lines
// by one lookup and a binary search, so nested bodies are never scanned again.
// The table is keyed by a hash under a per-process random key: lines written to
// collide cannot be planned, so every lookup stays short.
class DelimiterIndex {
 public:
  DelimiterIndex(std::string_view text, const LineReader& lines);
  // Where the lines that read "--" followed by `token` begin, in text order.
  std::span<const std::size_t> lines_of(std::string_view token) const;

 private:
  struct Group {
    std::size_t hash;
    std::string_view token;
    std::size_t first = 0, count = 0;  // the group's range in entries_
  };
  std::size_t find(std::string_view token, std::size_t hash) const;  // slot index
  void grow();

  std::vector<std::size_t> entries_;  // line starts, grouped
  std::vector<Group> groups_;
  std::vector<std::uint32_t> slots_;  // open addressing: group index + 1, 0 when free
};

}  // namespace quenbase::mime::detail
