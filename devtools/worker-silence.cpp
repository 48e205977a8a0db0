// How long a real worker stays silent while it opens and analyses a large message,
// for checking that the window's watchdog (a few seconds after the last sign of
// life, plus what the worker announced) never stops honest work. By hand, not
// installed:
//   worker-silence PROGRAM FILE           a file of one's own (a .msg made by make-msg)
//   worker-silence PROGRAM SHAPE MEGABYTES  attachment, mbox, prose or html, made here
// PROGRAM is a build's phishing-analyser (or test_worker, which is its own worker).
// For the open and then the analysis of what it opened, prints the whole time, the
// longest silence, what the worker announced for it, and the longest silence the
// worker did not announce.
#include "_entry_phishing/worker_link.hpp"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace worker = entry_phishing::worker;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  double total = 0, longest = 0, announced = 0, unannounced = 0;
  std::optional<worker::Reply> reply;
};

Run run(worker::Link& link, worker::Request request) {
  Run r;
  const auto start = Clock::now();
  link.send(std::move(request));
  auto heard = link.last_heard();
  double allowed = 0;  // what the worker announced for the silence going on
  bool sent = false;
  for (;;) {
    if (!sent) sent = link.pump_out();
    if (!link.pump_in(r.reply)) {
      std::printf("the worker has gone: %s\n", link.last_words().c_str());
      break;
    }
    if (link.last_heard() != heard) {
      const double silence = ms(link.last_heard() - heard);
      r.longest = std::max(r.longest, silence);
      if (allowed == 0) r.unannounced = std::max(r.unannounced, silence);
      heard = link.last_heard();
    }
    allowed = static_cast<double>(link.quiet_allowed().count());
    r.announced = std::max(r.announced, allowed);
    if (r.reply) break;
    pollfd p[2] = {{link.reply_fd(), POLLIN, 0}, {link.request_fd(), POLLOUT, 0}};
    ::poll(p, sent ? 1 : 2, -1);
  }
  r.total = ms(Clock::now() - start);
  return r;
}

std::string made(const std::string& shape, std::size_t size) {
  std::string out;
  if (shape == "attachment") {
    out = "From: a@b.example\nSubject: big\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
          "Content-Type: text/plain\n\nHello http://x.example/a\n--b\nContent-Type: application/pdf; name=a.pdf\n"
          "Content-Transfer-Encoding: base64\n\n";
    while (out.size() < size) out += std::string(76, 'Q') + "\n";
    out += "--b--\n";
  } else if (shape == "mbox") {
    const std::string message = "From: a@b.example\nSubject: hi\n\n" + std::string(4000, 'x') + "\nhttp://y.example/\n";
    while (out.size() < size) out += "From a@b Mon Jan  1 00:00:00 2024\n" + message + "\n";
  } else if (shape == "prose") {
    out = "From: a@b.example\nSubject: s\n\n";
    while (out.size() < size)
      out += "Dear customer, your account will be suspended unless you verify it within 24 hours at http://a.example/.\n";
  } else if (shape == "html") {
    out = "From: a@b.example\nSubject: s\nContent-Type: text/html\n\n";
    while (out.size() < size)
      out += "<p>Please <a href=\"http://b.example/x\">http://a.example/login</a> verify your account urgently</p>\n";
  }
  return out;
}

void print(const char* what, const std::string& name, std::size_t bytes, const Run& r) {
  std::printf("%s %s (%zu MB): %.0f ms in all, longest silence %.0f ms (announced %.0f), longest unannounced %.0f ms\n",
              what, name.c_str(), bytes >> 20, r.total, r.longest, r.announced, r.unannounced);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: worker-silence PROGRAM FILE | worker-silence PROGRAM SHAPE MEGABYTES\n");
    return 2;
  }
  const std::string name = argv[2];
  std::string bytes;
  if (argc == 4) {
    bytes = made(name, std::stoull(argv[3]) << 20);
  } else {
    std::ifstream in(name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "nothing to open\n");
    return 2;
  }
  worker::Link link(argv[1]);
  if (!link.wait_sealed()) return 1;
  const std::size_t size = bytes.size();
  const Run opened = run(link, worker::OpenRequest{std::move(bytes)});
  print("open", name, size, opened);
  if (!opened.reply || !std::holds_alternative<worker::OpenReply>(*opened.reply)) return 1;
  std::string text = std::get<worker::OpenReply>(*opened.reply).text;
  const std::size_t text_size = text.size();
  const Run analysed = run(link, worker::AnalyseRequest{std::move(text)});
  print("analysis of", name, text_size, analysed);
  if (analysed.reply && std::holds_alternative<worker::OutOfMemory>(*analysed.reply))
    std::printf("(the analysis ran out of the worker's memory)\n");
  return 0;
}
