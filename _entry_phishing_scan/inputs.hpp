// The inputs of one run: the files named on the command line and the files of each
// folder (recursively, in sorted path order). Only the broker looks at them, and
// only as files: what their bytes hold is the sealed part's to find out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phishing_scan {

// One file to read, or a folder found in a walk that could not be listed.
struct Item {
  std::string name;                  // the file, as named or as found in a folder
  std::optional<std::string> error;  // why the input could not be read, found early
  bool in_folder = false;            // found by walking a folder, so never walked itself
};

// True when `path` names a folder ("-" never does).
bool is_folder(std::string_view path);

// The items of `folder`, one at a time: every regular file below it, and every
// folder below it that could not be listed (as an item with its error), sorted by
// path. A folder is listed only once its place in that order has come: the first
// items are there before the last folders are read.
class FolderWalk {
 public:
  explicit FolderWalk(const std::string& folder);
  std::optional<Item> next();

 private:
  // A file or an error to give, or a folder to list: everything found by listing
  // a folder sorts at or after the folder's own path, so the least path waiting
  // is always the next item, or the folder that holds it.
  struct Waiting {
    std::string path;
    bool folder = false;
    std::optional<std::string> error;
  };
  void add(Waiting w);
  std::vector<Waiting> waiting_;  // a heap, the least path on top
};

}  // namespace phishing_scan
