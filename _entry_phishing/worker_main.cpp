#include "_entry_phishing/worker_main.hpp"

#include "_entry_phishing/fold.hpp"
#include "_entry_phishing/worker_protocol.hpp"
#include "quenbase/carried.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#ifdef QUENDRY_WORKER_TEST_HOOKS
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <vector>
#endif

// Sanitizer runtimes reserve terabytes of address space for their shadow memory; a
// build with one runs its worker without the memory limit.
#ifdef QUENDRY_WORKER_SANITIZED
#define QUENDRY_WORKER_NO_MEMORY_LIMIT 1
#endif

namespace entry_phishing::worker {

namespace {

namespace phishing = quenbase::phishing;
namespace msgfile = quenbase::msgfile;

// Only the pipes to the window stay open: anything else the window had open and
// did not mark close-on-exec is none of the worker's business.
void close_other_descriptors() {
  if (::close_range(3, ~0u, 0) == 0) return;
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}

void limit_memory() {
#ifndef QUENDRY_WORKER_NO_MEMORY_LIMIT
  const rlimit limit{MEMORY_LIMIT, MEMORY_LIMIT};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// Signs of life for the window while a request is worked on: a Progress frame at
// each stage, and as a long stage goes, at most one a tenth of a second. A window
// that has gone makes the writes fail; the reply's write then says so.
class Heartbeat {
 public:
  explicit Heartbeat(int out) : out_(out) {}
  // A stage begins; `quiet_ms` as in Progress.
  void stage(std::uint64_t quiet_ms = 0) {
    (void)write_frame(out_, encode(Reply{Progress{quiet_ms}}));
    last_ = std::chrono::steady_clock::now();
  }
  // The work goes on: said when the last sign is a tenth of a second old.
  void going() {
    if (std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(100)) stage();
  }

 private:
  int out_;
  std::chrono::steady_clock::time_point last_{};
};

// The window takes no longer words than SMALL_REPLY from a failure: cut well below
// that, at a character's start.
std::string cut_words(std::string words) {
  constexpr std::size_t MOST = 4096;
  if (words.size() <= MOST) return words;
  std::size_t at = MOST;
  while (at > 0 && (static_cast<unsigned char>(words[at]) & 0xC0) == 0x80) --at;
  words.resize(at);
  return words + "\u2026";
}

// Runs one request's work and turns each way it can fail into its reply: the
// worker answers every request, whatever the message does to the engine.
template <class Work>
Reply answered(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return OutOfMemory{};
  } catch (const msgfile::OpenError& e) {
    return OpenFailed{cut_words(e.what())};
  } catch (const phishing::InputError& e) {
    return Rejected{cut_words(e.what())};
  } catch (const std::exception& e) {
    return Failed{cut_words(e.what())};
  } catch (...) {
    return Failed{"an unknown failure"};
  }
}

Reply open(std::string&& bytes, std::uint64_t message, Heartbeat& heart) {
  return answered([&]() -> Reply {
    heart.stage();
    // A sign of life as the messages of a mailbox are counted, and before each
    // single long step the silence it may keep.
    const msgfile::OpenProgress progress{.counted = [&heart] { heart.going(); },
                                         .step = [&heart](std::size_t size) { heart.stage(quiet_for(size)); }};
    msgfile::Opened opened = msgfile::open_bytes(bytes, message, &progress);
    bytes = std::string();  // the file's bytes are no longer needed: room for the text
    OpenReply reply{.format = opened.format, .messages = opened.messages, .shown = {}, .text = {}};
    heart.stage(quiet_for(opened.text.size()));
    reply.shown = folded_for_display(opened.text);
    reply.text = std::move(opened.text);
    heart.stage();
    return reply;
  });
}

Reply analyse(std::string&& text, Heartbeat& heart) {
  return answered([&]() -> Reply {
    // The engine's one call cannot report as it goes: the window is told how long
    // it may take.
    heart.stage(quiet_for(text.size()));
    AnalyseReply reply{phishing::analyse(text)};
    heart.stage();
    return reply;
  });
}

#ifdef QUENDRY_WORKER_TEST_HOOKS

std::string how_it_ended(bool worked) {
  return worked ? std::string("allowed") : std::string("refused (") + std::strerror(errno) + ")";
}

ProbeReply probe(const ProbeRequest& q) {
  ProbeReply out;
  const std::string file = q.folder + "/written-by-the-worker";
  const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  out.lines.push_back("create a file: " + how_it_ended(made >= 0));
  if (made >= 0) ::close(made);

  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  out.lines.push_back("make a TCP socket: " + how_it_ended(sock >= 0));
  if (sock >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(q.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    out.lines.push_back("connect to 127.0.0.1: " + how_it_ended(connected));
    ::close(sock);
  }

  const int read = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
  out.lines.push_back("read /etc/hostname: " + how_it_ended(read >= 0));
  if (read >= 0) ::close(read);
  return out;
}

ProbeReply exec_probe() {
  char program[] = "/bin/true";
  char* const argv[] = {program, nullptr};
  char* const envp[] = {nullptr};
  ::execve(program, argv, envp);
  return ProbeReply{{"run /bin/true: " + how_it_ended(false)}};
}

// Makes the armed fault happen, as a fault of the engine on a hostile message would.
Reply spring(Fault fault) {
  switch (fault) {
    case Fault::segfault: std::raise(SIGSEGV); break;
    case Fault::abort: {
      static constexpr std::string_view WORDS = "the last words\n";
      (void)!::write(STDERR_FILENO, WORDS.data(), WORDS.size());
      std::abort();
    }
    case Fault::shout: {
      const std::string line(1023, '!');
      for (int i = 0; i < 1024; ++i) (void)!::write(STDERR_FILENO, (line + "\n").data(), line.size() + 1);
      return Failed{"shouted"};
    }
    case Fault::hang:
      for (;;) ::pause();
    case Fault::throw_: throw std::logic_error("a fault planted by a test");
    case Fault::lie: break;  // answered in serve
    case Fault::hog: {
#ifdef QUENDRY_WORKER_NO_MEMORY_LIMIT
      return Failed{"no memory limit in this build"};
#else
      std::vector<std::unique_ptr<char[]>> taken;
      for (;;) {
        constexpr std::size_t BLOCK = std::size_t{64} << 20;
        taken.emplace_back(new char[BLOCK]);
        taken.back()[0] = 1;  // the address space counts, whether touched or not
      }
#endif
    }
  }
  return Failed{"a fault that did not happen"};
}

#endif

// The engine compiles its patterns on first use. Doing that with a message of its
// own, while the window is still being built and the user pastes, spares the user's
// first Analyse the wait.
void warm_up() {
  static constexpr std::string_view SAMPLE =
      "From: \"Account Team\" <team@example.com>\r\nTo: you@example.org\r\nSubject: Your account\r\n"
      "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Please <a href=\"http://example.net/login\">verify your account</a> within 24 hours.</p>\r\n";
  try {
    (void)phishing::analyse(SAMPLE);
  } catch (...) {
  }
}

}  // namespace

int serve(int in, int out, const quenbase::seal::Outcome& sealed) {
  warm_up();
  if (!write_frame(out, encode(Reply{Hello{sealed}}))) return 1;
#ifdef QUENDRY_WORKER_TEST_HOOKS
  std::optional<ArmRequest> armed;
#endif
  Heartbeat heart(out);
  for (;;) {
    Request request;
    try {
      // Read in steps, with a sign of life between them: the bytes of a large file
      // take a while to come.
      std::optional<std::string> body = read_frame(in, [&] { heart.going(); });
      if (!body) return 0;
      request = decode_request(std::move(*body));
    } catch (const ProtocolError&) {
      return 2;
    } catch (const std::bad_alloc&) {
      return 3;
    }
    Reply reply;
    const bool message = std::holds_alternative<OpenRequest>(request) || std::holds_alternative<AnalyseRequest>(request);
#ifdef QUENDRY_WORKER_TEST_HOOKS
    if (message && armed && armed->fault == Fault::lie) {
      // Said in place of the reply; whatever the window makes of it, the worker goes on.
      const std::string said = std::move(armed->said);
      armed.reset();
      if (!write_frame(out, Frame{.head = {}, .tail = said})) return 1;
      continue;
    }
    if (message && armed) {
      // The armed fault stands in for what the request's message would do.
      const Fault fault = armed->fault;
      armed.reset();
      try {
        reply = spring(fault);
      } catch (const std::bad_alloc&) {
        reply = OutOfMemory{};
      } catch (const std::exception& e) {
        reply = Failed{e.what()};
      }
    } else if (auto* p = std::get_if<ProbeRequest>(&request)) {
      reply = probe(*p);
    } else if (std::holds_alternative<ExecProbeRequest>(request)) {
      reply = exec_probe();
    } else if (auto* f = std::get_if<ArmRequest>(&request)) {
      armed = std::move(*f);
      reply = ProbeReply{{"armed"}};
    } else
#endif
    if (auto* q = std::get_if<OpenRequest>(&request)) {
      reply = open(std::move(q->bytes), q->message, heart);
    } else if (auto* t = std::get_if<AnalyseRequest>(&request)) {
      reply = analyse(std::move(t->text), heart);
    } else {
      return 2;  // a request only test builds answer
    }
    (void)message;
    request = Request{};
    if (!write_frame(out, encode(reply))) return 1;
  }
}

std::optional<int> run_worker_if_asked(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] != WORKER_ARG) return std::nullopt;
  // The seal comes before the first byte of a request is read, and cannot be asked
  // away: there is no argument, variable or request that skips it.
  close_other_descriptors();
  // Named for ps and top, which otherwise show the worker as "exe", the link it
  // was started through.
  ::prctl(PR_SET_NAME, "pa-worker", 0, 0, 0);
  std::signal(SIGPIPE, SIG_DFL);
  limit_memory();
  // What the readers of attachments would read from a file on first use.
  quenbase::carried::prepare_before_seal();
  const quenbase::seal::Outcome sealed = quenbase::seal::seal_worker();
  return serve(STDIN_FILENO, STDOUT_FILENO, sealed);
}

}  // namespace entry_phishing::worker
