// Pictures the Analyser window after one analysis at several scroll positions of
// the findings list, for comparing the window's looks before and after a change:
//
//   QT_QPA_PLATFORM=offscreen analyser-pictures OUT_DIR MESSAGE_FILE...
//
// For the n-th message it writes OUT_DIR/n-top.png, n-wheel3.png (three wheel
// notches down), n-wheel10.png, n-middle.png (the bar at half its range) and
// n-end.png (the bar at its end). Compare two folders with `cmp`.
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_main.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void wheel_down(entry_phishing::Analyser& a, int notches) {
  for (int i = 0; i < notches; ++i) {
    const QPointF at(10, 10);
    QWheelEvent e(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    a.list._wheel(e);
  }
  QApplication::processEvents();
}

bool shoot(entry_phishing::Analyser& a, const std::string& path) {
  // The insertion cursor blinks on a timer; without the focus it is never drawn.
  a.text->clearFocus();
  QApplication::processEvents();
  return a.app.root->grab().save(QString::fromStdString(path), "PNG", 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  if (argc < 3) {
    std::fprintf(stderr, "usage: analyser-pictures OUT_DIR MESSAGE_FILE...\n");
    return 2;
  }
  QApplication application(argc, argv);
  const std::string out = argv[1];
  for (int n = 2; n < argc; ++n) {
    std::ifstream in(argv[n], std::ios::binary);
    const std::string message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    entry_phishing::Analyser a;
    a.open_file = [](const std::string&, const entry_phishing::Analyser::Unopened&) {};
    a.app.root->show();
    QApplication::processEvents();
    QApplication::clipboard()->setText(QString::fromStdString(message));
    a.text->paste();
    a.go->click();
    a.settle();
    const std::string stem = out + "/" + std::to_string(n - 1) + "-";
    bool ok = shoot(a, stem + "top.png");
    wheel_down(a, 3);
    ok = ok && shoot(a, stem + "wheel3.png");
    wheel_down(a, 7);
    ok = ok && shoot(a, stem + "wheel10.png");
    a.list.bar->setValue(a.list.bar->maximum() / 2);
    ok = ok && shoot(a, stem + "middle.png");
    a.list.bar->setValue(a.list.bar->maximum());
    ok = ok && shoot(a, stem + "end.png");
    if (!ok) {
      std::fprintf(stderr, "analyser-pictures: cannot write under %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
