// With QUENDRY_BENCH_WRITE_SHAPES=DIR a benchmark writes each hostile input it
// would time to DIR/<name>.eml and exits instead of timing anything. Running the
// files through two builds of phishing-scan shows whether a change altered any
// result on these shapes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Returns false when the variable is unset; otherwise writes the files and
// returns true (the caller then exits with `shapes_written_status`).
inline bool write_shapes_if_asked(const std::vector<std::pair<std::string, const std::string*>>& inputs,
                                  int& shapes_written_status) {
  const char* dir = std::getenv("QUENDRY_BENCH_WRITE_SHAPES");
  if (dir == nullptr) return false;
  shapes_written_status = 0;
  for (const auto& [name, text] : inputs) {
    const std::string path = std::string(dir) + "/" + name + ".eml";
    std::ofstream out(path, std::ios::binary);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      shapes_written_status = 1;
    }
  }
  return true;
}

}  // namespace bench
