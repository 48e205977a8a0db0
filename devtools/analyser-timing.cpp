// Times the Analyser window as a user meets it, for a typical message and for a
// paste of about 5 MB: putting the paste into the message box, the press of Analyse
// until the click has returned (how long the window does not respond: the analysis
// runs in the worker), and until the result is painted. The engine alone, in this
// process, is timed beside it. Prints the median of each over several runs, in
// milliseconds.
//
//   QT_QPA_PLATFORM=offscreen analyser-timing MESSAGE_FILE [RUNS]
//
// The large paste is the message followed by copies of its own body.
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

std::string enlarged(const std::string& message, std::size_t at_least) {
  std::size_t split = message.find("\n\n");
  const std::string body = split == std::string::npos ? message : message.substr(split + 2);
  std::string out = message;
  while (out.size() < at_least) out += body;
  return out;
}

// From the press of Analyse until the result is painted.
double click_to_painted(entry_phishing::Analyser& a) {
  return ms_of([&] {
    a.go->click();
    a.settle();
    QApplication::processEvents();
  });
}

void time_one(const char* name, const std::string& message, int runs) {
  std::vector<double> paste, analyse, painted, engine, first;
  for (int i = 0; i < runs; ++i) {
    entry_phishing::Analyser a;
    a.open_file = [](const std::string&, const entry_phishing::Analyser::Unopened&) {};
    a.app.root->show();
    QApplication::processEvents();

    QApplication::clipboard()->setText(QString::fromStdString(message));
    paste.push_back(ms_of([&] {
      a.text->paste();
      QApplication::processEvents();
    }));
    if (a.worker()) a.worker()->wait_sealed();  // a user pastes for longer than it takes to start
    // The first Analyse of a window meets a worker whose engine has seen only its
    // own sample; the ones after it (timed below, as the engine in this process is
    // timed once it has run) meet one that has analysed before.
    first.push_back(click_to_painted(a));
    // From the press until the click has returned ...
    double clicked = ms_of([&] { a.go->click(); });
    analyse.push_back(clicked);
    // ... and until the reply has come, the card, the rows and the status line are
    // drawn and every pending layout and paint has been handled too.
    painted.push_back(clicked + ms_of([&] {
                        a.settle();
                        QApplication::processEvents();
                      }));
    if (!a.result) std::fprintf(stderr, "analyser-timing: %s was not analysed\n", name);
    engine.push_back(ms_of([&] { (void)quenbase::phishing::analyse(message); }));
  }
  std::printf(
      "%-8s %8.3f MB  paste %9.2f  click-returned %9.2f  click-to-painted %9.2f  engine alone %9.2f  "
      "first click-to-painted %9.2f\n",
      name, static_cast<double>(message.size()) / (1024.0 * 1024.0), median(paste), median(analyse), median(painted),
      median(engine), median(first));
}

}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: analyser-timing MESSAGE_FILE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (message.empty()) {
    std::fprintf(stderr, "analyser-timing: cannot read %s\n", argv[1]);
    return 1;
  }
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 7;
  QApplication application(argc, argv);
  std::printf("medians of %d runs, milliseconds\n", runs);
  time_one("typical", message, runs);
  time_one("5 MB", enlarged(message, 5u * 1024 * 1024), runs);
  return 0;
}
