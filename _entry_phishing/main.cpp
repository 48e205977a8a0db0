// phishing-analyser [FILE]: the desktop window. With FILE (what the desktop passes
// for "Open with"), the window starts with that saved message in its box, not yet
// analysed; without, it starts empty. It reads no settings; the program ends when
// the window is closed, and nothing is saved on the way out.
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_main.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  const entry_phishing::CommandLine command_line = entry_phishing::read_command_line(argc, argv);
  if (!command_line.usable) {
    std::fputs("usage: phishing-analyser [FILE]\n", stderr);
    return 2;
  }
  entry_phishing::Analyser analyser;
  if (command_line.file) analyser.open(*command_line.file);
  return analyser.app.run();
}
