// The inputs of one run: the files named on the command line, the files of each
// folder (recursively, in sorted path order) and, for mailboxes, their messages.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phishing_scan {

// One thing to analyse.
struct Item {
  std::string name;                  // the file, as named or as found in a folder
  std::size_t message = 0;           // 1-based number in a mailbox; 0 for a whole file
  std::string bytes;                 // a mailbox message's bytes (a file is read later)
  std::optional<std::string> error;  // why the input could not be read, found early
  bool in_folder = false;            // found by walking a folder, so never walked itself

  // The input as messages name it: "<stdin>" for "-", "box.mbox, message 3".
  std::string shown() const;
};

// True when `path` names a folder ("-" never does).
bool is_folder(std::string_view path);

// The items of `folder`: every regular file below it, and every folder below it
// that could not be listed (as an item with its error), sorted by path.
std::vector<Item> folder_items(const std::string& folder);

// Calls `take` for each item of `inputs` in output order. Mailboxes are read here,
// one message at a time, and folders of mailboxes walked here. Other inputs are not
// even looked at: each is an item whose reader finds out, when it opens it, whether
// it is a folder to walk (see folder_items). So many can be opened at once, and the
// caller's thread spends no time on them.
void for_each_input(const std::vector<std::string_view>& inputs, bool mailboxes,
                    const std::function<void(Item&&)>& take);

}  // namespace phishing_scan
