#include "quenbase/msgfile/cfb_p.hpp"

#include "quenbase/msgfile.hpp"
#include "quenbase/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quenbase::msgfile {

namespace {

constexpr std::uint32_t MAX_REGULAR = 0xFFFFFFFA;
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr std::uint32_t NO_STREAM = 0xFFFFFFFF;
constexpr std::size_t HEADER_DIFAT = 109;
constexpr std::size_t ENTRY = 128;
constexpr std::size_t MINI = 64;

enum EntryType : unsigned char { UNUSED = 0, STORAGE = 1, STREAM = 2, ROOT_STORAGE = 5 };

[[noreturn]] void damaged(const std::string& why) { throw OpenError("damaged Outlook message: " + why); }

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

Container::Container(std::string_view bytes) : file_(bytes) {
  read_header();
  read_fat();
  const std::vector<std::uint32_t> dir_chain = chain(le32(file_, 0x30), "its directory", 0);
  if (dir_chain.empty()) damaged("it has no directory");
  directory_.reserve(dir_chain.size() * sector_size_);
  for (const std::uint32_t s : dir_chain) directory_.append(sector(s));
  entries_ = directory_.size() / ENTRY;
  if (type_of(ROOT) != ROOT_STORAGE) damaged("its directory has no root");
  read_mini_fat();
  walk_tree();
  sort_children();
}

void Container::read_header() {
  if (file_.size() < 512) damaged("it is cut short inside its header");
  if (le16(file_, 0x1C) != 0xFFFE) damaged("its header is not of a known form");
  const std::uint16_t shift = le16(file_, 0x1E), mini_shift = le16(file_, 0x20), major = le16(file_, 0x1A);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) || mini_shift != 6)
    damaged("its header is not of a known form");
  sector_size_ = std::size_t{1} << shift;
  mini_cutoff_ = le32(file_, 0x38);
  if (mini_cutoff_ != 4096) damaged("its header is not of a known form");
  // The header fills the first sector: a version 4 header is padded to 4096 bytes.
  if (file_.size() < sector_size_) damaged("it is cut short inside its header");
  // Sector n lies at (n + 1) * size; only whole sectors count as in the file.
  sectors_in_file_ = file_.size() / sector_size_ - 1;
  used_.assign(sectors_in_file_, false);
}

bool Container::in_file(std::uint32_t s) const { return s <= MAX_REGULAR && s < sectors_in_file_; }

std::string_view Container::sector(std::uint32_t s) const {
  return file_.substr((std::size_t{s} + 1) * sector_size_, sector_size_);
}

// The FAT's own sectors: the first 109 named in the header, the rest in the
// DIFAT chain, whose sectors end with the number of the next.
void Container::read_fat() {
  const std::uint32_t fat_count = le32(file_, 0x2C);
  if (fat_count > sectors_in_file_) damaged("its allocation table is larger than the file");
  std::vector<std::uint32_t> fat_sectors;
  fat_sectors.reserve(fat_count);
  // Unused places in these lists are left alone: nothing reads them.
  for (std::size_t i = 0; i < HEADER_DIFAT && fat_sectors.size() < fat_count; ++i)
    fat_sectors.push_back(le32(file_, 0x4C + 4 * i));
  std::uint32_t next = le32(file_, 0x44);
  const std::uint32_t difat_count = le32(file_, 0x48);
  const std::size_t per_sector = sector_size_ / 4 - 1;
  for (std::uint32_t n = 0; fat_sectors.size() < fat_count; ++n) {
    if (n >= difat_count) damaged("its allocation table is broken");
    if (!in_file(next)) outside(next, "its allocation table");
    claim(next, "its allocation table");
    const std::string_view s = sector(next);
    for (std::size_t i = 0; i < per_sector && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(le32(s, 4 * i));
    next = le32(s, 4 * per_sector);
  }
  fat_.reserve(std::min(fat_sectors.size() * (sector_size_ / 4), sectors_in_file_));
  for (const std::uint32_t f : fat_sectors) {
    if (!in_file(f)) outside(f, "its allocation table");
    claim(f, "its allocation table");
    const std::string_view s = sector(f);
    // Entries for sectors past the end of the file serve no chain that is whole.
    for (std::size_t i = 0; i < sector_size_ / 4 && fat_.size() < sectors_in_file_; ++i) fat_.push_back(le32(s, 4 * i));
  }
}

// The reason for a chain that leads to sector `s`, which is not in the file: past
// its end, as when a file is cut short, or no sector number at all.
void Container::outside(std::uint32_t s, const std::string& what) const {
  if (s <= MAX_REGULAR) damaged(what + " lies partly past the end of the file (it may have been cut short)");
  damaged(what + " is broken");
}

// Marks sector `s` as part of one structure; a sector claimed twice means two
// structures overlap, or a chain goes round in a circle.
void Container::claim(std::uint32_t s, const char* what) {
  if (used_[s]) damaged(std::string(what) + " overlaps another part of the file");
  used_[s] = true;
}

// The sectors of the chain that starts at `start`, each inside the file and in
// no other chain; `need` bytes at least (0: as long as the chain is).
std::vector<std::uint32_t> Container::chain(std::uint32_t start, const char* what, std::uint64_t need) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t s = start; s != END_OF_CHAIN;) {
    if (!in_file(s)) outside(s, what);
    if (s >= fat_.size()) damaged(std::string(what) + " is missing from the allocation table");
    // A sector claimed already by this very chain: the chain loops back on itself.
    if (used_[s] && std::find(out.begin(), out.end(), s) != out.end()) damaged(std::string(what) + " goes round in a circle");
    claim(s, what);
    out.push_back(s);
    s = fat_[s];
  }
  if (out.size() * std::uint64_t{sector_size_} < need) damaged(std::string(what) + " is shorter than it claims");
  return out;
}

unsigned char Container::type_of(Id id) const { return static_cast<unsigned char>(directory_[id * ENTRY + 66]); }
std::uint32_t Container::field(Id id, std::size_t at) const { return le32(directory_, id * ENTRY + at); }

std::uint64_t Container::size(Id id) const {
  // Version 3 files keep only 32 bits; writers leave garbage in the high half.
  const std::uint64_t high = sector_size_ == 512 ? 0 : field(id, 124);
  return (high << 32) | field(id, 120);
}

Container::Kind Container::kind(Id id) const { return type_of(id) == STREAM ? Kind::stream : Kind::storage; }

// The mini FAT and the mini stream (the root's stream), where small streams live
// in 64-byte mini sectors.
void Container::read_mini_fat() {
  const std::uint32_t count = le32(file_, 0x40);
  const std::uint32_t start = le32(file_, 0x3C);
  if (count > 0 && start != END_OF_CHAIN) {
    for (const std::uint32_t s : chain(start, "its small-stream allocation table", std::uint64_t{count} * sector_size_)) {
      const std::string_view sec = sector(s);
      for (std::size_t i = 0; i < sector_size_ / 4; ++i) mini_fat_.push_back(le32(sec, 4 * i));
    }
  }
  const std::uint64_t mini_size = size(ROOT);
  if (mini_size > 0) {
    mini_stream_sectors_ = chain(field(ROOT, 116), "its store of small streams", mini_size);
    mini_sectors_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(mini_size / MINI, mini_stream_sectors_.size() * (sector_size_ / MINI)));
  }
  mini_used_.assign(mini_sectors_, false);
}

void Container::mini_chain(std::uint32_t start, std::uint64_t need) {
  std::uint64_t have = 0;
  std::vector<std::uint32_t> mine;  // this stream's, to tell a loop from an overlap
  for (std::uint32_t s = start; s != END_OF_CHAIN;) {
    if (s > MAX_REGULAR || s >= mini_fat_.size()) damaged("a stream is broken");
    if (s >= mini_sectors_) damaged("a stream lies partly past the end of the file (it may have been cut short)");
    if (mini_used_[s]) {
      if (std::find(mine.begin(), mine.end(), s) != mine.end()) damaged("a stream goes round in a circle");
      damaged("two streams overlap");
    }
    mini_used_[s] = true;
    mine.push_back(s);
    have += MINI;
    s = mini_fat_[s];
  }
  if (have < need) damaged("a stream is shorter than it claims");
}

// Every entry the tree points to is in the directory, in use and reached once;
// each stream among them has its sectors. The entries of a storage form a tree
// of sibling links under its child link; that tree is walked in order (left,
// entry, right) with a stack of its own, so that a well-formed directory lists
// each storage's entries in name order already, and no shape of tree, however
// deep or long, costs more than one visit per entry.
void Container::walk_tree() {
  std::vector<bool> seen(entries_, false);
  children_.resize(entries_);
  std::vector<Id> storages;  // storages whose entries are still to be listed
  const auto check = [&](Id id) {
    const unsigned char type = type_of(id);
    if (id != ROOT && type != STORAGE && type != STREAM) damaged("its directory points to an entry not in use");
    if (le16(directory_, id * ENTRY + 64) > 64) damaged("its directory holds a broken entry");
    if (type == STREAM) {
      if (field(id, 76) != NO_STREAM) damaged("its directory holds a broken entry");
      const std::uint64_t bytes = size(id);
      if (bytes > file_.size()) damaged("a stream claims more than the file holds");
      if (bytes > 0) {
        if (bytes < mini_cutoff_) mini_chain(field(id, 116), bytes);
        else chain(field(id, 116), "a stream", bytes);
      }
    } else if (field(id, 76) != NO_STREAM) {
      storages.push_back(id);
    }
  };
  // The entry a link names, checked and marked; NO_STREAM when there is none.
  const auto follow = [&](std::uint32_t next) -> std::uint32_t {
    if (next == NO_STREAM) return NO_STREAM;
    if (next >= entries_) damaged("its directory lacks entries that its tree points to");
    if (seen[next]) damaged("its directory goes round in a circle");
    seen[next] = true;
    check(next);
    return next;
  };
  // Lists the tree under `top` as entries of `storage`, in order.
  std::vector<Id> path;
  const auto list = [&](Id storage, std::uint32_t top) {
    for (std::uint32_t at = follow(top); at != NO_STREAM || !path.empty();) {
      for (; at != NO_STREAM; at = follow(field(at, 68))) path.push_back(at);
      const Id id = path.back();
      path.pop_back();
      children_[storage].push_back(id);
      at = follow(field(id, 72));
    }
  };
  seen[ROOT] = true;
  check(ROOT);
  // The root has no siblings in a well-formed file; any it has count as its entries.
  list(ROOT, field(ROOT, 68));
  list(ROOT, field(ROOT, 72));
  while (!storages.empty()) {
    const Id storage = storages.back();
    storages.pop_back();
    list(storage, field(storage, 76));
  }
}

// The container's order of names: by length, then by the upper-case form of each
// UTF-16 unit. A well-formed tree gave that order already, which one pass checks;
// only the entries of a storage whose tree breaks it are sorted, n log n.
void Container::sort_children() {
  struct Key {
    std::array<char16_t, 32> units{};
    std::size_t length = 0;
    Id id = 0;
    bool operator<(const Key& other) const {
      if (length != other.length) return length < other.length;
      return units < other.units;
    }
  };
  const auto key = [&](Id id) {
    Key k;
    k.id = id;
    const std::size_t units = std::min<std::size_t>(le16(directory_, id * ENTRY + 64) / 2, 32);
    for (std::size_t i = 0; i < units; ++i) {
      char16_t u = le16(directory_, id * ENTRY + 2 * i);
      if (u == 0) break;
      if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - u'a' + u'A');
      k.units[k.length++] = u;
    }
    return k;
  };
  std::vector<Key> keyed;
  for (std::vector<Id>& list : children_) {
    bool in_order = true;
    for (std::size_t i = 1; in_order && i < list.size(); ++i) in_order = !(key(list[i]) < key(list[i - 1]));
    if (in_order) continue;
    keyed.clear();
    for (const Id id : list) keyed.push_back(key(id));
    std::stable_sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].id;
  }
}

std::string Container::name(Id id) const {
  std::string out;
  const std::size_t units = std::min<std::size_t>(le16(directory_, id * ENTRY + 64) / 2, 32);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = le16(directory_, id * ENTRY + 2 * i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t lo = le16(directory_, id * ENTRY + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    text::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return out;
}

// The chains were checked whole when the tree was walked; this follows them again.
std::string Container::stream(Id id) const {
  const std::uint64_t bytes = size(id);
  std::string out;
  if (type_of(id) != STREAM || bytes == 0) return out;
  out.reserve(static_cast<std::size_t>(bytes));
  if (bytes < mini_cutoff_) {
    const std::size_t per_sector = sector_size_ / MINI;
    for (std::uint32_t s = field(id, 116); s != END_OF_CHAIN && out.size() < bytes; s = mini_fat_[s]) {
      const std::string_view big = sector(mini_stream_sectors_[s / per_sector]);
      out.append(big.substr((s % per_sector) * MINI, MINI));
    }
  } else {
    for (std::uint32_t s = field(id, 116); s != END_OF_CHAIN && out.size() < bytes; s = fat_[s]) out.append(sector(s));
  }
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

}  // namespace quenbase::msgfile
