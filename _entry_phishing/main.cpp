// phishing-analyser: the desktop window. It takes no arguments and reads no settings;
// the program ends when the window is closed, and nothing is saved on the way out.
#include "_entry_phishing/analyser.hpp"

int main() {
  entry_phishing::Analyser analyser;
  return analyser.app.run();
}
