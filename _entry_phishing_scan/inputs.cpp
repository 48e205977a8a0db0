/*
 * Expands the inputs of a run into Items and hands them one by one to a callback. Without
 * mailboxes for_each_input passes the names on untouched; with them it reads each mailbox message
 * by message, using folder_items to list folders first. Failures to list a folder or open a
 * mailbox travel as Items with an error, so the remaining inputs are still handled.
 */
#include "_entry_phishing_scan/inputs.hpp"

#include "quenbase/msgfile.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
namespace msgfile = quenbase::msgfile;

namespace phishing_scan {

std::string Item::shown() const {
  std::string s = name == "-" ? "<stdin>" : name;
  if (message > 0) s += ", message " + std::to_string(message);
  return s;
}

bool is_folder(std::string_view path) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as no folder instead of
  // throwing.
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
        items.push_back(Item{it->path().string(), 0, {}, std::nullopt, true});
      else if (!it->is_symlink(kind) && it->is_directory(kind))
        pending.push_back(it->path());
    }
    // Reached also when the listing fails part way; the entries found before that stay in the
    // result.
    if (ec) items.push_back(Item{dir.string(), 0, {}, ec.message(), true});
  }
  // Whole path strings are compared, so "a-b" comes before "a/x", as '-' sorts below '/'.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

void for_each_input(const std::vector<std::string_view>& inputs, bool mailboxes,
                    const std::function<void(Item&&)>& take) {
  if (!mailboxes) {
    for (const std::string_view input : inputs) take(Item{std::string(input), 0, {}, std::nullopt, false});
    return;
  }
  const auto mailbox = [&](const std::string& path, bool in_folder) {
    std::size_t number = 0;
    try {
      msgfile::MboxReader reader(path);
      for (std::string message; reader.next(message);)
        take(Item{path, ++number, std::move(message), std::nullopt, in_folder});
    } catch (const msgfile::OpenError& e) {
      // Number 0 makes the error name the mailbox itself; messages already taken from it stand.
      take(Item{path, 0, {}, std::string(e.what()), in_folder});
    }
  };
  for (const std::string_view input : inputs) {
    if (!is_folder(input)) {
      mailbox(std::string(input), false);
      continue;
    }
    for (Item& item : folder_items(std::string(input))) {
      if (item.error) take(std::move(item));
      else mailbox(item.name, true);
    }
  }
}

}  // namespace phishing_scan
