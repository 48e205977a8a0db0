#include "_entry_phishing_scan/inputs.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace phishing_scan {

bool is_folder(std::string_view path) {
  std::error_code ec;
  return path != "-" && fs::is_directory(fs::path(path), ec);
}

// Links to files are followed, links to folders are not, so that a link cannot make
// the walk go round.
std::vector<Item> folder_items(const std::string& folder) {
  std::vector<Item> items;
  std::vector<fs::path> pending{fs::path(folder)};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_symlink(kind) ? fs::is_regular_file(it->path(), kind) : it->is_regular_file(kind))
        items.push_back(Item{it->path().string(), std::nullopt, true});
      else if (!it->is_symlink(kind) && it->is_directory(kind))
        pending.push_back(it->path());
    }
    if (ec) items.push_back(Item{dir.string(), ec.message(), true});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

}  // namespace phishing_scan
