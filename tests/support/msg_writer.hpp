// Writes Outlook .msg files for tests and benchmarks: a property object (message,
// recipient or attachment) as plain data, stored through libgsf's compound-file
// writer the way Outlook lays it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace msg_writer {

struct Node {
  struct Value {
    std::uint16_t id = 0, type = 0;
    std::string bytes;  // fixed types: the 8-byte value; others: the stream
  };
  std::vector<Value> values;
  std::vector<Node> recipients;
  std::vector<Node> attachments;
  std::vector<Node> embedded;  // at most one: the attached message of an attachment
  // Storages of streams written as they are, by name (the named-property map
  // "__nameid_version1.0", another program's entries).
  struct Storage {
    std::string name;
    std::vector<std::pair<std::string, std::string>> streams;  // name, bytes
  };
  std::vector<Storage> storages;

  Node& unicode(std::uint16_t id, std::string_view utf8);  // stored as UTF-16LE
  Node& string8(std::uint16_t id, std::string_view bytes);
  Node& binary(std::uint16_t id, std::string_view bytes);
  Node& integer(std::uint16_t id, std::int32_t v);
  Node& time(std::uint16_t id, std::uint64_t filetime);
};

// The bytes of a .msg file holding `message`.
std::string write(const Node& message);

// A compressed RTF stream (LZFu) of `rtf`, made of literal runs only, with a
// correct CRC: what a decompressor must read like any other.
std::string compress_literally(std::string_view rtf);

// The bytes of `file` with the directory entry named `name` changed by `patch`,
// which receives the 128-byte entry. Returns false when no such entry exists.
bool patch_entry(std::string& file, std::string_view name, void (*patch)(char* entry));

// The bytes of `file` with its sectors `a` and `b` (numbered as the container
// numbers them, the first after the header being 0) trading places, and every
// reference to them (allocation table, header, directory) changed to match: the
// same container, laid out otherwise. Real writers scatter the directory, so a
// file cut short can lose directory sectors and keep its allocation table; this
// makes such a file from one that libgsf wrote. Files of up to 109 FAT sectors.
std::string swap_sectors(std::string file, std::uint32_t a, std::uint32_t b);

// The sectors of the chain that starts at `start` in `file`'s allocation table;
// `directory_start` gives the directory's.
std::vector<std::uint32_t> chain(const std::string& file, std::uint32_t start);
std::uint32_t directory_start(const std::string& file);

}  // namespace msg_writer
