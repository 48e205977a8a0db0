// Compound files whose directory has a chosen shape and size, built directly
// (no library) so that tens of thousands of entries cost no more than their
// 128 bytes each: for the reader's tests, its benchmark and its fuzz target.
// Every entry is an empty storage or an empty stream; the container itself is
// well formed (FAT, DIFAT when needed, directory chain), so the shape of the
// directory is what a reader meets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cfb_shapes {

enum class Shape {
  right_chain,  // the root's entries chained through right-sibling links
  left_chain,   // the same through left-sibling links
  balanced,     // a balanced tree of siblings
  nested,       // each storage holds the next
};

enum class Names {
  recipients,   // "__recip_version1.0_#…" storages
  attachments,  // "__attach_version1.0_#…" storages
  storages,     // storages of other names, which a message reader passes over
  streams,      // empty value streams "__substg1.0_…" (names in order, as a writer sorts them)
};

namespace detail {

inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

inline std::string name_of(Names names, std::uint32_t i) {
  char buf[40];
  switch (names) {
    case Names::recipients: std::snprintf(buf, sizeof buf, "__recip_version1.0_#%08X", i); break;
    case Names::attachments: std::snprintf(buf, sizeof buf, "__attach_version1.0_#%08X", i); break;
    case Names::storages: std::snprintf(buf, sizeof buf, "store %08X", i); break;
    case Names::streams:  // past 65,536 values, a multiple value's items: longer names, still unique and in order
      if (i < 0x10000) std::snprintf(buf, sizeof buf, "__substg1.0_%04X001F", i);
      else std::snprintf(buf, sizeof buf, "__substg1.0_%04X101F-%08X", i >> 16, i);
      break;
  }
  return buf;
}

// Links entries first..last (inclusive, ids in name order) as a balanced tree;
// returns its root. An explicit stack: the tree may be large.
inline std::uint32_t balance(std::vector<std::uint32_t>& left, std::vector<std::uint32_t>& right, std::uint32_t first,
                             std::uint32_t last) {
  constexpr std::uint32_t NONE = 0xFFFFFFFF;
  struct Range {
    std::uint32_t lo, hi, parent;
    bool is_left;
  };
  std::uint32_t top = NONE;
  std::vector<Range> todo{{first, last, NONE, false}};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    if (r.lo > r.hi) continue;
    const std::uint32_t mid = r.lo + (r.hi - r.lo) / 2;
    if (r.parent == NONE) top = mid;
    else (r.is_left ? left : right)[r.parent] = mid;
    if (mid > r.lo) todo.push_back({r.lo, mid - 1, mid, true});
    todo.push_back({mid + 1, r.hi, mid, false});
  }
  return top;
}

}  // namespace detail

// A version 3 compound file whose root holds `entries` entries (besides itself)
// of the given names, linked in the given shape.
inline std::string build(std::uint32_t entries, Shape shape, Names names) {
  using detail::put16;
  using detail::put32;
  constexpr std::uint32_t NONE = 0xFFFFFFFF, END = 0xFFFFFFFE, FAT_SECTOR = 0xFFFFFFFD, DIFAT_SECTOR = 0xFFFFFFFC;
  const std::uint32_t dir_sectors = (entries + 1 + 3) / 4;
  std::uint32_t fat = 1, difat = 0;
  for (;;) {  // the FAT covers itself, the DIFAT and the directory
    const std::uint32_t total = fat + difat + dir_sectors;
    const std::uint32_t need_fat = (total + 127) / 128;
    const std::uint32_t need_difat = need_fat > 109 ? (need_fat - 109 + 126) / 127 : 0;
    if (need_fat == fat && need_difat == difat) break;
    fat = need_fat;
    difat = need_difat;
  }
  const std::uint32_t sectors = fat + difat + dir_sectors;
  std::string file((std::size_t{sectors} + 1) * 512, '\0');
  const auto at = [](std::uint32_t sector) { return (std::size_t{sector} + 1) * 512; };
  // Header.
  file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(file, 0x18, 0x3E);
  put16(file, 0x1A, 3);
  put16(file, 0x1C, 0xFFFE);
  put16(file, 0x1E, 9);
  put16(file, 0x20, 6);
  put32(file, 0x2C, fat);
  put32(file, 0x30, fat + difat);
  put32(file, 0x38, 4096);
  put32(file, 0x3C, END);
  put32(file, 0x40, 0);
  put32(file, 0x44, difat ? fat : END);
  put32(file, 0x48, difat);
  for (std::uint32_t i = 0; i < 109; ++i) put32(file, 0x4C + 4 * i, i < fat ? i : NONE);
  // DIFAT sectors: FAT sector numbers past the first 109, the last place the next.
  for (std::uint32_t d = 0; d < difat; ++d) {
    for (std::uint32_t i = 0; i < 127; ++i) {
      const std::uint32_t n = 109 + d * 127 + i;
      put32(file, at(fat + d) + 4 * i, n < fat ? n : NONE);
    }
    put32(file, at(fat + d) + 4 * 127, d + 1 < difat ? fat + d + 1 : END);
  }
  // FAT.
  std::vector<std::uint32_t> table(std::size_t{fat} * 128, NONE);
  for (std::uint32_t i = 0; i < fat; ++i) table[i] = FAT_SECTOR;
  for (std::uint32_t i = 0; i < difat; ++i) table[fat + i] = DIFAT_SECTOR;
  for (std::uint32_t i = 0; i < dir_sectors; ++i) table[fat + difat + i] = i + 1 < dir_sectors ? fat + difat + i + 1 : END;
  for (std::size_t i = 0; i < table.size(); ++i) put32(file, at(static_cast<std::uint32_t>(i / 128)) + 4 * (i % 128), table[i]);
  // Directory: entry 0 is the root, entries 1..n in name order.
  std::vector<std::uint32_t> left(entries + 1, NONE), right(entries + 1, NONE), child(entries + 1, NONE);
  if (entries > 0) {
    switch (shape) {
      case Shape::right_chain:
        child[0] = 1;
        for (std::uint32_t i = 1; i < entries; ++i) right[i] = i + 1;
        break;
      case Shape::left_chain:
        child[0] = entries;
        for (std::uint32_t i = entries; i > 1; --i) left[i] = i - 1;
        break;
      case Shape::balanced: child[0] = detail::balance(left, right, 1, entries); break;
      case Shape::nested:
        for (std::uint32_t i = 0; i < entries; ++i) child[i] = i + 1;
        break;
    }
  }
  const std::size_t dir = at(fat + difat);
  for (std::uint32_t i = 0; i <= entries; ++i) {
    const std::size_t e = dir + std::size_t{i} * 128;
    const bool stream = i > 0 && names == Names::streams && shape != Shape::nested;
    const std::string name = i == 0 ? "Root Entry" : detail::name_of(names, i - 1);
    for (std::size_t c = 0; c < name.size(); ++c) put16(file, e + 2 * c, static_cast<unsigned char>(name[c]));
    put16(file, e + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
    file[e + 66] = static_cast<char>(i == 0 ? 5 : stream ? 2 : 1);
    file[e + 67] = 1;  // black
    put32(file, e + 68, left[i]);
    put32(file, e + 72, right[i]);
    put32(file, e + 76, child[i]);
    put32(file, e + 116, END);
  }
  for (std::uint32_t i = entries + 1; i < dir_sectors * 4; ++i) {
    const std::size_t e = dir + std::size_t{i} * 128;
    put32(file, e + 68, NONE);
    put32(file, e + 72, NONE);
    put32(file, e + 76, NONE);
  }
  return file;
}

}  // namespace cfb_shapes
