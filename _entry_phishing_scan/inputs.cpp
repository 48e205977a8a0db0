#include "_entry_phishing_scan/inputs.hpp"

#include "quenbase/msgfile.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
namespace msgfile = quenbase::msgfile;

namespace phishing_scan {

namespace {

struct Found {
  std::string path;
  std::optional<std::string> error;  // a folder that could not be listed
};

// Every regular file below `folder` (following links to files, not to folders, so
// that a link cannot make the walk go round), and every folder that could not be
// listed, sorted by path.
std::vector<Found> walk(const std::string& folder) {
  std::vector<Found> found;
  std::vector<fs::path> pending{fs::path(folder)};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_symlink(kind) ? fs::is_regular_file(it->path(), kind) : it->is_regular_file(kind))
        found.push_back({it->path().string(), std::nullopt});
      else if (!it->is_symlink(kind) && it->is_directory(kind))
        pending.push_back(it->path());
    }
    if (ec) found.push_back({dir.string(), ec.message()});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  return found;
}

}  // namespace

std::string Item::shown() const {
  std::string s = name == "-" ? "<stdin>" : name;
  if (message > 0) s += ", message " + std::to_string(message);
  return s;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return path != "-" && fs::is_directory(path, ec);
}

void for_each_input(const std::vector<std::string>& inputs, bool mailboxes,
                    const std::function<void(Item&&)>& take) {
  std::size_t seq = 0;
  const auto file = [&](const std::string& path) {
    if (!mailboxes) {
      take(Item{seq++, path, 0, {}, std::nullopt});
      return;
    }
    std::size_t number = 0;
    try {
      msgfile::MboxReader mailbox(path);
      for (std::string message; mailbox.next(message);)
        take(Item{seq++, path, ++number, std::move(message), std::nullopt});
    } catch (const msgfile::OpenError& e) {
      take(Item{seq++, path, 0, {}, std::string(e.what())});
    }
  };
  for (const std::string& input : inputs) {
    if (!is_folder(input)) {
      file(input);
      continue;
    }
    for (Found& f : walk(input)) {
      if (f.error) take(Item{seq++, std::move(f.path), 0, {}, std::move(f.error)});
      else file(f.path);
    }
  }
}

}  // namespace phishing_scan
