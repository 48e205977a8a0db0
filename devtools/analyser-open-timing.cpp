// Times the Analyser window on one saved message file as a user meets it: from
// Open until the message is in the box, and from the press of Analyse until the
// result is painted, with the longest the window went without handling its events
// meanwhile (how responsive it stayed) and the peak memory of the window and of its
// worker. Writes the verdict and the findings the window shows as JSON to OUT, to
// compare with phishing-scan --json for the same file.
//
//   QT_QPA_PLATFORM=offscreen analyser-open-timing MESSAGE_FILE OUT_JSON
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "_entry_phishing/worker_main.hpp"
#include "devtools/timing.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// VmHWM of process `pid` ("self" for this one), in MB.
double peak_mb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// Runs `step` and the event loop until the window is idle; returns the time it
// took and the longest gap between two ticks of a 10 ms timer meanwhile.
std::pair<double, double> timed(entry_phishing::Analyser& a, const std::function<void()>& step) {
  QElapsedTimer since;
  double gap = 0;
  QTimer tick;
  since.start();
  QObject::connect(&tick, &QTimer::timeout, [&] {
    gap = std::max(gap, static_cast<double>(since.restart()));
  });
  tick.start(10);
  const double ms = devtools::ms_of([&] {
    step();
    a.settle(std::chrono::minutes(10));
    QApplication::processEvents();
  });
  return {ms, gap};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  if (argc != 3) {
    std::fprintf(stderr, "usage: analyser-open-timing MESSAGE_FILE OUT_JSON\n");
    return 2;
  }
  QApplication application(argc, argv);
  entry_phishing::Analyser a;
  a.open_file = [](const std::string&, const entry_phishing::Analyser::Unopened&) {};
  a.app.root->show();
  QApplication::processEvents();
  if (a.worker()) a.worker()->wait_sealed();

  const auto [open_ms, open_gap] = timed(a, [&] { a.open(argv[1]); });
  std::printf("open     %9.1f ms  longest gap %7.1f ms  box %zu chars  status: %s\n", open_ms, open_gap,
              static_cast<std::size_t>(a.text->document()->characterCount()),
              a.app.status->text().toStdString().c_str());
  const auto [analyse_ms, analyse_gap] = timed(a, [&] { a.go->click(); });
  const double worker_mb = a.worker() ? peak_mb(std::to_string(a.worker()->pid())) : -1;
  std::printf("analyse  %9.1f ms  longest gap %7.1f ms  status: %s\n", analyse_ms, analyse_gap,
              a.app.status->text().toStdString().c_str());
  std::printf("peak memory: window %.0f MB, worker %.0f MB\n", peak_mb("self"), worker_mb);
  if (!a.result) return 1;
  nlohmann::json out = {{"verdict", a.result->verdict}, {"findings", nlohmann::json::array()}};
  for (const auto& f : a.result->findings) {
    nlohmann::json one = {{"sev", f.sev}, {"title", f.title}, {"detail", f.detail}};
    if (f.evidence) one["evidence"] = *f.evidence;
    out["findings"].push_back(one);
  }
  std::ofstream(argv[2]) << out.dump() << "\n";
  return 0;
}
