#include "tests/support/msg_writer.hpp"

#include "quenbase/msgfile/rtf_p.hpp"

#include <gsf/gsf.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace msg_writer {

namespace {

std::uint32_t get_le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over the bytes
  // already gathered.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void set_le32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The highest number that can name a sector in a compound file. Values above it are markers, such
// as end of chain or free, and must be neither followed nor remapped.
constexpr std::uint32_t MAX_REGULAR = 0xFFFFFFFA;

struct Layout {
  std::size_t sector_size = 512;
  std::vector<std::uint32_t> fat_sectors;
  std::vector<std::uint32_t> fat;
  // The header takes the place of one sector: with 512-byte sectors, sector 0 starts at 512 and
  // sector 3 at 2048.
  std::size_t at(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sector_size; }
};

Layout layout_of(const std::string& file) {
  Layout l;
  // The header stores the sector size as a power of two: 9 means 512 bytes.
  l.sector_size = std::size_t{1} << (static_cast<unsigned char>(file[0x1E]));
  const std::uint32_t count = get_le32(file, 0x2C);
  // The header has room for 109 allocation table sectors; for a container with more, `fat` ends
  // early.
  for (std::uint32_t i = 0; i < count && i < 109; ++i) l.fat_sectors.push_back(get_le32(file, 0x4C + 4 * i));
  for (const std::uint32_t f : l.fat_sectors)
    for (std::size_t i = 0; i < l.sector_size / 4; ++i) l.fat.push_back(get_le32(file, l.at(f) + 4 * i));
  return l;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool is_fixed(std::uint16_t type) { return type == 0x0003 || type == 0x0040 || type == 0x000B; }

void write_stream(GsfOutfile* dir, const std::string& name, const std::string& bytes) {
  GsfOutput* out = gsf_outfile_new_child(dir, name.c_str(), FALSE);
  if (!out) throw std::runtime_error("cannot add " + name);
  gsf_output_write(out, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
  gsf_output_close(out);
  g_object_unref(out);
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

void write_node(GsfOutfile* dir, const Node& node, std::size_t header) {
  std::string props(header, '\0');
  for (const Node::Value& v : node.values) {
    put_le(props, (static_cast<std::uint32_t>(v.id) << 16) | v.type, 4);
    put_le(props, 6, 4);  // readable and writable
    if (is_fixed(v.type)) {
      std::string value = v.bytes;
      value.resize(8, '\0');
      props += value;
    } else {
      put_le(props, v.bytes.size(), 4);
      put_le(props, 0, 4);
      write_stream(dir, "__substg1.0_" + hex8((static_cast<std::uint32_t>(v.id) << 16) | v.type), v.bytes);
    }
  }
  write_stream(dir, "__properties_version1.0", props);
  const auto child_dir = [&](const std::string& name, const Node& child, std::size_t child_header) {
    GsfOutput* sub = gsf_outfile_new_child(dir, name.c_str(), TRUE);
    write_node(GSF_OUTFILE(sub), child, child_header);
    gsf_output_close(sub);
    g_object_unref(sub);
  };
  for (std::size_t i = 0; i < node.recipients.size(); ++i)
    child_dir("__recip_version1.0_#" + hex8(static_cast<std::uint32_t>(i)), node.recipients[i], 8);
  for (const Node& e : node.embedded) child_dir("__substg1.0_3701000D", e, 24);
  for (std::size_t i = 0; i < node.attachments.size(); ++i)
    child_dir("__attach_version1.0_#" + hex8(static_cast<std::uint32_t>(i)), node.attachments[i], 8);
  for (const Node::Storage& storage : node.storages) {
    GsfOutput* sub = gsf_outfile_new_child(dir, storage.name.c_str(), TRUE);
    for (const auto& [name, bytes] : storage.streams) write_stream(GSF_OUTFILE(sub), name, bytes);
    gsf_output_close(sub);
    g_object_unref(sub);
  }
}

}  // namespace

Node& Node::unicode(std::uint16_t id, std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    // The lead byte alone decides the length, so the text must be valid UTF-8; a sequence cut off
    // by the end is built from the bytes that are there.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(len);
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_le(out, 0xD800 + (cp >> 10), 2);
      put_le(out, 0xDC00 + (cp & 0x3FF), 2);
    } else {
      put_le(out, cp, 2);
    }
  }
  values.push_back({id, 0x001F, out});
  return *this;
}

Node& Node::string8(std::uint16_t id, std::string_view bytes) {
  values.push_back({id, 0x001E, std::string(bytes)});
  return *this;
}

Node& Node::binary(std::uint16_t id, std::string_view bytes) {
  values.push_back({id, 0x0102, std::string(bytes)});
  return *this;
}

Node& Node::integer(std::uint16_t id, std::int32_t v) {
  std::string b;
  put_le(b, static_cast<std::uint32_t>(v), 4);
  values.push_back({id, 0x0003, b});
  return *this;
}

Node& Node::time(std::uint16_t id, std::uint64_t filetime) {
  std::string b;
  put_le(b, filetime, 8);
  values.push_back({id, 0x0040, b});
  return *this;
}

std::string write(const Node& message) {
  gsf_init();
  GsfOutput* mem = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(mem);
  write_node(ole, message, 32);
  // Closing makes libgsf finish the container in `mem`, so the size and bytes may be read only
  // after it.
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  const auto size = static_cast<std::size_t>(gsf_output_size(mem));
  // Copied before the unref below, because the buffer belongs to `mem`.
  std::string bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem))), size);
  g_object_unref(mem);
  return bytes;
}

std::string compress_literally(std::string_view rtf) {
  std::string data;
  // LZFu starts with 207 bytes of preset text in a 4096-byte window, so the first literal lands at
  // position 207.
  std::size_t write_pos = 207;
  for (std::size_t i = 0; i < rtf.size(); i += 8) {
    const std::size_t n = std::min<std::size_t>(8, rtf.size() - i);
    const bool room_for_end = n < 8;
    // A set bit, counted from the lowest, marks that item as a reference. Three remaining bytes
    // give 0x08: three literals, then the end marker.
    data += static_cast<char>(room_for_end ? (1u << n) : 0);
    data.append(rtf.substr(i, n));
    write_pos = (write_pos + n) & 4095;
    if (room_for_end) break;
  }
  // A length divisible by eight, zero included, leaves no control byte with a spare bit, so the
  // end marker gets its own.
  if (rtf.size() % 8 == 0) data += '\x01';
  // The end marker: a reference to the current write position.
  data += static_cast<char>((write_pos >> 4) & 0xFF);
  // The position fills the upper 12 bits and the length the lower 4: after three literals it is
  // 210, or 0xD2, and the marker reads 0D 20.
  data += static_cast<char>((write_pos & 0xF) << 4);
  std::string out;
  // The stored size leaves out its own four bytes but counts the 12 header bytes that follow it.
  put_le(out, data.size() + 12, 4);
  put_le(out, rtf.size(), 4);
  out += "LZFu";
  put_le(out, quenbase::msgfile::rtf_crc(data), 4);
  return out + data;
}

bool patch_entry(std::string& file, std::string_view name, void (*patch)(char* entry)) {
  std::string utf16;
  for (const char c : name) {
    utf16 += c;
    utf16 += '\0';
  }
  // Directory entries start on 128-byte boundaries after the 512-byte header.
  for (std::size_t at = 512; at + 128 <= file.size(); at += 128) {
    // The two zero bytes after the name must match too, or a name would also find longer ones that
    // start with it. Widening byte by byte suits ASCII names only.
    if (std::memcmp(file.data() + at, utf16.data(), utf16.size()) == 0 && file[at + utf16.size()] == '\0' &&
        file[at + utf16.size() + 1] == '\0') {
      patch(file.data() + at);
      return true;
    }
  }
  return false;
}

std::uint32_t directory_start(const std::string& file) { return get_le32(file, 0x30); }

std::vector<std::uint32_t> chain(const std::string& file, std::uint32_t start) {
  const Layout l = layout_of(file);
  std::vector<std::uint32_t> out;
  // Stops at a marker, at a number outside the table, or, should the chain loop, once it is longer
  // than the table.
  for (std::uint32_t s = start; s <= MAX_REGULAR && s < l.fat.size() && out.size() <= l.fat.size(); s = l.fat[s])
    out.push_back(s);
  return out;
}

std::string swap_sectors(std::string file, std::uint32_t a, std::uint32_t b) {
  const Layout old = layout_of(file);
  // Its own inverse, so one function translates old numbers to new and back.
  const auto map = [&](std::uint32_t s) { return s == a ? b : s == b ? a : s; };
  // Directory entries, read through the old layout, with their start sectors mapped.
  const std::vector<std::uint32_t> dir = chain(file, directory_start(file));
  std::string entries;
  for (const std::uint32_t s : dir) entries += file.substr(old.at(s), old.sector_size);
  for (std::size_t e = 0; e + 128 <= entries.size(); e += 128) {
    const auto type = static_cast<unsigned char>(entries[e + 66]);
    // Type 5 is the root and 2 a stream; the start sector is at offset 116 and the size at 120.
    const std::uint32_t size = get_le32(entries, e + 120);
    // The root's stream and large streams live in sectors; small ones in mini sectors.
    if (type == 5 || (type == 2 && size >= 4096)) set_le32(entries, e + 116, map(get_le32(entries, e + 116)));
  }
  // Both index and value are mapped: when 2 and 5 trade places, the chain 1, 2, 3 becomes 1, 5, 3.
  // Markers stay as they are.
  std::vector<std::uint32_t> fat(old.fat.size());
  for (std::size_t i = 0; i < old.fat.size(); ++i)
    fat[map(static_cast<std::uint32_t>(i))] = old.fat[i] <= MAX_REGULAR ? map(old.fat[i]) : old.fat[i];
  // Trade the contents, then write the mapped tables where they now are.
  std::swap_ranges(file.begin() + static_cast<std::ptrdiff_t>(old.at(a)),
                   file.begin() + static_cast<std::ptrdiff_t>(old.at(a) + old.sector_size),
                   file.begin() + static_cast<std::ptrdiff_t>(old.at(b)));
  // The starts of the directory and of the mini sector table; the latter is a marker when there is
  // none.
  for (const std::size_t field : {0x30, 0x3C})
    if (get_le32(file, field) <= MAX_REGULAR) set_le32(file, field, map(get_le32(file, field)));
  // The swap moved the old tables along with their sectors, so their new contents go to the mapped
  // places.
  for (std::size_t i = 0; i < old.fat_sectors.size(); ++i) {
    const std::uint32_t f = map(old.fat_sectors[i]);
    set_le32(file, 0x4C + 4 * i, f);
    for (std::size_t k = 0; k < old.sector_size / 4; ++k)
      set_le32(file, old.at(f) + 4 * k, fat[i * (old.sector_size / 4) + k]);
  }
  // Written after the swap, which would otherwise carry the corrected entries off to the wrong
  // sector.
  for (std::size_t i = 0; i < dir.size(); ++i)
    file.replace(old.at(map(dir[i])), old.sector_size, entries.substr(i * old.sector_size, old.sector_size));
  return file;
}

}  // namespace msg_writer
