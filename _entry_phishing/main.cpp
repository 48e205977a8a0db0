// phishing-analyser [FILE]: the desktop window. With FILE (what the desktop passes
// for "Open with"), the window starts with that saved message in its box, not yet
// analysed; without, it starts empty. --help and --version print and end without a
// window. It reads no settings; the program ends when the window is closed, and
// nothing is saved on the way out.
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_main.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether a window can be shown: a display to show it on, or a platform named by
// the user (QT_QPA_PLATFORM, "offscreen" among them). Without one the toolkit would
// end the program with an abort and a message about plugins.
bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  using entry_phishing::CommandLine;
  const CommandLine command_line = entry_phishing::read_command_line(argc, argv);
  if (!command_line.usable) {
    std::fputs("usage: phishing-analyser [FILE]\n       phishing-analyser --help | --version\n", stderr);
    return 2;
  }
  if (command_line.asks == CommandLine::Asks::help) {
    std::fputs(entry_phishing::help_text().c_str(), stdout);
    return 0;
  }
  if (command_line.asks == CommandLine::Asks::version) {
    std::fputs(entry_phishing::version_text().c_str(), stdout);
    return 0;
  }
  if (!display_named()) {
    std::fputs("phishing-analyser: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n",
               stderr);
    return 1;
  }

  // The names the desktop knows the window by. The program name is the instance
  // and class of the X11 window (WM_CLASS), which the desktop entry names as its
  // StartupWMClass; the desktop file name is the Wayland app id and lets the
  // desktop find the entry, its name and its icon; screen readers name the
  // application by its display name, which also ends every window title.
  QCoreApplication::setApplicationName(QStringLiteral("phishing-analyser"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quendry Phishing Analyser"));
  QGuiApplication::setDesktopFileName(QStringLiteral("com.quendry.PhishingAnalyser"));

  entry_phishing::Analyser analyser;
  if (command_line.file) analyser.open(*command_line.file);
  return analyser.app.run();
}
