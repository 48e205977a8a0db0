// Pictures the Analyser window as a user sees it after one analysis, for the
// README and for looking at the layout without a desktop:
//
//   QT_QPA_PLATFORM=offscreen analyser-shot OUT.png [MESSAGE_FILE]
//
// Without a message file it pastes the made-up message below. The paste goes
// through the clipboard and the Analyse button, as a user's would.
#include "_entry_phishing/analyser.hpp"
#include "_entry_phishing/worker_main.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Invented for the picture: a look-alike bank domain, a failed SPF check, a reply
// address elsewhere, a link whose text and target differ, and pressure wording.
constexpr const char* SAMPLE =
    "Return-Path: <bounce@mailer-7731.top>\n"
    "Received: from mailer-7731.top (unknown [203.0.113.54])\n"
    "\tby mx.example.net with ESMTP id 4QxY2p; Mon, 3 Mar 2025 09:12:44 +0000\n"
    "Authentication-Results: mx.example.net; spf=fail smtp.mailfrom=mailer-7731.top;\n"
    " dkim=none; dmarc=fail header.from=examp1e-bank.com\n"
    "From: Example Bank Security <security@examp1e-bank.com>\n"
    "Reply-To: verify-desk@protonmail-help.top\n"
    "To: customer@example.net\n"
    "Subject: Urgent: your account will be suspended within 24 hours\n"
    "Date: Mon, 3 Mar 2025 09:12:40 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Dear customer,</p>\n"
    "<p>We detected unusual sign-in activity. Verify your identity immediately or your\n"
    "account will be suspended.</p>\n"
    "<p><a href=\"http://192.0.2.17/login/secure\">https://www.example-bank.com/verify</a></p>\n"
    "<p>Or use <a href=\"https://bit.ly/3xYzAbC\">this short link</a>.</p>\n"
    "<p>Example Bank Security Team</p>\n";

}  // namespace

int main(int argc, char** argv) {
  // Started again as the window's worker: that, and nothing else.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: analyser-shot OUT.png [MESSAGE_FILE]\n");
    return 2;
  }
  std::string message = SAMPLE;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "analyser-shot: cannot read %s\n", argv[2]);
      return 1;
    }
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // As on a desktop screen: the offscreen platform's own screen is 800 x 800 pixels,
  // smaller than the window, which would be cut to fit it.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty() || qgetenv("QT_QPA_PLATFORM") == "offscreen")
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUENDRY_DESKTOP_SCREEN);
  entry_phishing::Analyser analyser;
  analyser.open_file = [](const std::string&, const entry_phishing::Analyser::Unopened&) {};
  analyser.app.root->show();
  QApplication::processEvents();

  QApplication::clipboard()->setText(QString::fromStdString(message));
  analyser.text->paste();
  analyser.go->click();
  analyser.settle();
  QApplication::processEvents();

  if (!analyser.app.root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG", 0)) {
    std::fprintf(stderr, "analyser-shot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
