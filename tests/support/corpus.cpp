/*
 * Locates the corpus folder compiled in as QUENDRY_CORPUS_DIR, lists its files and reads them as
 * raw bytes.
 */
#include "tests/support/corpus.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace test_support {

std::filesystem::path corpus_root() { return QUENDRY_CORPUS_DIR; }

std::vector<std::filesystem::path> corpus_files() {
  const std::filesystem::path root = corpus_root();
  std::vector<std::filesystem::path> files;
  // Takes the errors of opening and advancing the walk, so a missing folder ends the loop at once
  // with an empty list instead of an exception.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path() != root / "README.md") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
