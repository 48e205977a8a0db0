#include "quenbase/msgfile.hpp"

#include "quenbase/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace quenbase::msgfile {

namespace {

// The whole file at `path`; OpenError with the system's reason when it cannot be read.
std::string read_whole(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw OpenError(std::strerror(EISDIR));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw OpenError(std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
  if (std::ferror(file.get())) throw OpenError(std::strerror(errno));
  return bytes;
}

}  // namespace

std::string text_of_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return text::to_valid_utf8(bytes);
}

Opened open_message(const std::string& path) {
  return Opened{Format::text, text_of_bytes(read_whole(path)), 1};
}

}  // namespace quenbase::msgfile
