// Times the Analyser window on one message exactly as given (no enlarging): the
// press of Analyse until every pending layout and paint has been handled, and the
// engine alone beside it, medians over several runs in milliseconds; then the
// process's peak memory (VmHWM). Meant for pastes with very many findings:
//
//   QT_QPA_PLATFORM=offscreen analyser-flood-timing MESSAGE_FILE [RUNS]
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "_entry_phishing/worker_main.hpp"
#include "devtools/timing.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using devtools::median;
using devtools::ms_of;

std::string peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return " ?";
}

}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: analyser-flood-timing MESSAGE_FILE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (message.empty()) {
    std::fprintf(stderr, "analyser-flood-timing: cannot read %s\n", argv[1]);
    return 1;
  }
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  QApplication application(argc, argv);
  std::vector<double> painted, engine;
  std::size_t findings = 0;
  for (int i = 0; i < runs; ++i) {
    entry_phishing::Analyser a;
    a.open_file = [](const std::string&, const entry_phishing::Analyser::Unopened&) {};
    a.app.root->show();
    QApplication::clipboard()->setText(QString::fromStdString(message));
    a.text->paste();
    QApplication::processEvents();
    if (a.worker()) a.worker()->wait_sealed();  // a user pastes for longer than it takes to start
    painted.push_back(ms_of([&] {
      a.go->click();
      a.settle();
      QApplication::processEvents();
    }));
    findings = a.result ? a.result->findings.size() : 0;
    engine.push_back(ms_of([&] { (void)quenbase::phishing::analyse(message); }));
  }
  std::printf("%.2f MB, %zu findings, medians of %d runs: click-to-painted %.1f ms, engine alone %.1f ms, "
              "window less engine %.1f ms; peak memory%s\n",
              static_cast<double>(message.size()) / (1024.0 * 1024.0), findings, runs, median(painted),
              median(engine), median(painted) - median(engine), peak_memory().c_str());
  return 0;
}
