// The Compound File Binary container of an Outlook message: checked whole, then
// read through the same checked structures. No library is trusted with it: the
// walk visits every chain, sector and directory entry once, with no recursion, so
// its time and memory stay in proportion to the file whatever shape its directory
// has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::msgfile {

// A container whose structure has been checked: a header of a known form; every
// sector that the FAT and DIFAT chains, the directory chain, the mini FAT chain
// and the mini stream claim lies inside the file; the directory holds every entry
// its tree points to, each reached once; and each stream of the tree has a chain
// of sectors (or mini sectors) inside the file, long enough for its size, that no
// other chain shares. A file cut short, or one whose chains lead astray, fails
// here, where a lenient reader would read what it can and drop the rest without a
// word. The constructor throws OpenError "damaged Outlook message: …" with the
// reason in words. `bytes` must outlive the container.
class Container {
 public:
  explicit Container(std::string_view bytes);

  using Id = std::uint32_t;
  static constexpr Id ROOT = 0;

  enum class Kind : unsigned char { storage, stream };

  // The entries of storage `id`, in the container's own order of names (shorter
  // names first, then by their upper-case characters), as a mail program lists them.
  const std::vector<Id>& children(Id id) const { return children_[id]; }
  Kind kind(Id id) const;
  // The entry's name in UTF-8 (ill-formed UTF-16 as U+FFFD).
  std::string name(Id id) const;
  // The whole content of stream `id`.
  std::string stream(Id id) const;
  std::uint64_t size(Id id) const;

 private:
  void read_header();
  void read_fat();
  [[noreturn]] void outside(std::uint32_t s, const std::string& what) const;
  void claim(std::uint32_t s, const char* what);
  std::vector<std::uint32_t> chain(std::uint32_t start, const char* what, std::uint64_t need);
  void read_mini_fat();
  void mini_chain(std::uint32_t start, std::uint64_t need);
  void walk_tree();
  void sort_children();
  unsigned char type_of(Id id) const;
  std::uint32_t field(Id id, std::size_t at) const;
  std::string_view sector(std::uint32_t s) const;
  bool in_file(std::uint32_t s) const;

  std::string_view file_;
  std::size_t sector_size_ = 512, sectors_in_file_ = 0, entries_ = 0, mini_sectors_ = 0;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, mini_fat_, mini_stream_sectors_;
  std::vector<bool> used_, mini_used_;
  std::string directory_;
  std::vector<std::vector<Id>> children_;
};

}  // namespace quenbase::msgfile
