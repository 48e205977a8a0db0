#include "_entry_phishing_scan/inputs.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace phishing_scan {

bool is_folder(std::string_view path) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as no folder instead of
  // throwing.
  return path != "-" && fs::is_directory(fs::path(path), ec);
}

namespace {

bool later(const auto& a, const auto& b) { return a.path > b.path; }

}  // namespace

FolderWalk::FolderWalk(const std::string& folder) { add(Waiting{folder, true, std::nullopt}); }

void FolderWalk::add(Waiting w) {
  waiting_.push_back(std::move(w));
  std::push_heap(waiting_.begin(), waiting_.end(), later<Waiting, Waiting>);
}

// Links to files are followed, links to folders are not, so that a link cannot make
// the walk go round.
std::optional<Item> FolderWalk::next() {
  while (!waiting_.empty()) {
    std::pop_heap(waiting_.begin(), waiting_.end(), later<Waiting, Waiting>);
    Waiting w = std::move(waiting_.back());
    waiting_.pop_back();
    if (!w.folder) return Item{std::move(w.path), std::move(w.error), true};
    std::error_code ec;
    fs::directory_iterator it(fs::path(w.path), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_symlink(kind) ? fs::is_regular_file(it->path(), kind) : it->is_regular_file(kind))
        add(Waiting{it->path().string(), false, std::nullopt});
      else if (!it->is_symlink(kind) && it->is_directory(kind))
        add(Waiting{it->path().string(), true, std::nullopt});
    }
    if (ec) add(Waiting{std::move(w.path), false, ec.message()});
  }
  return std::nullopt;
}

}  // namespace phishing_scan
