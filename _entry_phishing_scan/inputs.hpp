// The inputs of one run: the files named on the command line, the files of each
// folder (recursively, in sorted path order) and, for mailboxes, their messages.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace phishing_scan {

// One thing to analyse, numbered in the order of the output.
struct Item {
  std::size_t seq = 0;
  std::string name;                  // the file, as named or as found in a folder
  std::size_t message = 0;           // 1-based number in a mailbox; 0 for a whole file
  std::string bytes;                 // a mailbox message's bytes (a file is read later)
  std::optional<std::string> error;  // why the input could not be read, found early

  // The input as messages name it: "<stdin>" for "-", "box.mbox, message 3".
  std::string shown() const;
};

// True when `path` names a folder ("-" never does).
bool is_folder(const std::string& path);

// Calls `take` for each item of `inputs` in output order. Files are not read here,
// so that many can be read at once; mailboxes are read here, one message at a time.
void for_each_input(const std::vector<std::string>& inputs, bool mailboxes,
                    const std::function<void(Item&&)>& take);

}  // namespace phishing_scan
