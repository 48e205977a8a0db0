// A scripted session of the Analyser window for the privacy test, which runs it
// under strace. Between markers that it writes to standard error it does what a
// user does: open the message file (as a drop, Ctrl+O or the command line would);
// then Analyse what that put in the box, paste the message, Analyse, Clear; then,
// in a last section, Save report to the path given. The markers let the test look at these sections
// alone, apart from what the toolkit does while it starts and ends, and what the
// worker does while it starts and seals itself (the session waits for that first,
// as a user who pastes a message gives it time to).
//
//   privacy_session MESSAGE_FILE REPORT_PATH [--real-dialogs]
//
// With --real-dialogs the file is opened and the report saved by the commands of
// Ctrl+O and Ctrl+S through the kit's real file dialogs (Qt's own, offscreen), each
// answered as a user would by choosing the file, instead of through the seams.
//
// Exits 0 when every step showed what it should; the trace is the test's business.
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "_entry_phishing/worker_main.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

// One write(2) call that the trace shows whole.
void mark(const char* name) {
  const std::string line = std::string("@@quendry-privacy:") + name + "@@\n";
  if (::write(2, line.data(), line.size()) < 0) std::perror("marker");
}

bool status_has(entry_phishing::Analyser& a, const std::string& part) {
  const std::string status = a.app.status->text().toStdString();
  if (status.find(part) != std::string::npos) return true;
  std::fprintf(stderr, "privacy_session: status reads \"%s\", expected \"%s\" in it\n", status.c_str(), part.c_str());
  return false;
}

// Answers the next file dialog that opens by choosing `path` in it.
void answer_next_dialog(const std::string& path) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, path] {
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    if (!dialog) return;
    // As a user does: go to the folder and type the name. (selectFile leaves the
    // name alone while the name's field has the focus.) The dialog reads folders
    // in the background, so this goes on until the dialog holds the file.
    const QFileInfo wanted(QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
    if (dialog->selectedFiles() != QStringList{wanted.filePath()}) {
      dialog->setDirectory(wanted.absolutePath());
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(wanted.fileName());
      return;
    }
    poll->deleteLater();
    QMetaObject::invokeMethod(dialog, "accept");  // as the dialog's own button does
  });
  poll->start(10);
}

void paste_and_analyse(entry_phishing::Analyser& a, const std::string& message) {
  QApplication::clipboard()->setText(QString::fromStdString(message));
  a.text->paste();
  a.go->click();
  a.settle();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  const bool real_dialogs = argc == 4 && std::strcmp(argv[3], "--real-dialogs") == 0;
  if (argc != 3 && !real_dialogs) {
    std::fprintf(stderr, "usage: privacy_session MESSAGE_FILE REPORT_PATH [--real-dialogs]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (message.empty()) {
    std::fprintf(stderr, "privacy_session: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string report_path = argv[2];

  entry_phishing::Analyser a;
  if (!real_dialogs)
    a.app.dialogs.save = [&report_path](QWidget*, const quenbase::ui::SaveRequest&) { return report_path; };
  int opened = 0;
  a.open_file = [&opened](const std::string&, const entry_phishing::Analyser::Unopened&) { ++opened; };
  a.app.root->show();
  QApplication::processEvents();
  a.app.root->grab();  // the first paint loads the fonts, before the session starts
  if (!a.worker() || !a.worker()->wait_sealed()) {
    std::fprintf(stderr, "privacy_session: the worker did not start\n");
    return 6;
  }

  mark("open-begin");
  if (real_dialogs) {
    answer_next_dialog(argv[1]);
    a.open_chosen();  // what Ctrl+O runs
  } else {
    a.open(argv[1]);
  }
  a.settle();
  QApplication::processEvents();
  const bool opened_file = status_has(a, "Opened ") && !a.text->toPlainText().isEmpty();
  mark("open-end");
  if (!opened_file) return 5;

  mark("analyse-begin");
  a.go->click();
  a.settle();
  QApplication::processEvents();
  const bool analysed_opened = a.result.has_value();
  paste_and_analyse(a, message);
  const bool analysed = a.result.has_value() && status_has(a, " signal(s) found. Nothing was uploaded or saved.");
  QPushButton* clear = a.go->parentWidget()->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly).at(1);
  clear->click();
  QApplication::processEvents();
  const bool cleared = status_has(a, "Cleared. Nothing was kept.");
  mark("analyse-end");
  if (!analysed_opened || !analysed || !cleared) return 3;

  paste_and_analyse(a, message);
  mark("save-begin");
  if (real_dialogs) {
    answer_next_dialog(report_path);
    a.export_();  // what Ctrl+S and Save report run
  } else {
    a.save->click();
  }
  QApplication::processEvents();
  const bool saved = status_has(a, "Saved " + report_path) && opened == 1;
  mark("save-end");
  return saved ? 0 : 4;
}
