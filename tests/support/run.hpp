// Runs a program from a test with an argument vector, never through a shell, so
// that paths with spaces, quotes or other bytes reach it exactly as written.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct Ran {
  int status = -1;  // the exit status; -1 when it could not start or did not exit
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out, err;
};

struct RunOptions {
  std::string stdin_file;  // read as standard input; empty: /dev/null
  bool err_into_out = false;  // standard error joins standard output, in order
  // NAME=VALUE settings that replace (or add to) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// Runs argv[0] (looked up in PATH when it has no slash) with `argv` and waits for it.
Ran run(const std::vector<std::string>& argv, const RunOptions& options = {});

// QT_QPA_PLATFORM's value for the offscreen platform on the screen described by
// the file `screen`. Qt reads the file name as Latin-1, so it is given by its path
// from the working folder where that is shorter, which inside a checkout whose own
// path has other letters is plain ASCII.
std::string offscreen_platform(const std::filesystem::path& screen);

}  // namespace test_support
