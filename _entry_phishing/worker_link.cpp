#include "_entry_phishing/worker_link.hpp"
#include "quenbase/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace entry_phishing::worker {

namespace {

using quenbase::child::fail;
using quenbase::child::NoSigpipe;
using quenbase::child::SpawnSetup;

// The most of the worker's standard error that is kept: enough for the end of a
// sanitizer's report or an abort's words.
constexpr std::size_t WORDS_KEPT = 8 << 10;

}  // namespace

Link::Link(const std::string& program) {
  int in[2], out[2], err_pipe[2];
  if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "pipe2");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]), ::close(in[1]);
    fail(err, "pipe2");
  }
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    fail(err, "pipe2");
  }
  SpawnSetup setup;
  // The worker starts with every signal at its default and none blocked, whatever
  // the window's threads had; its ends of the pipes become its standard input and
  // output, and nothing else of the window's stays open in it (close-on-exec, and
  // the worker closes anything left over before it reads). Its standard error is
  // never the window's own (a terminal, a log, the journal, which it could
  // overwrite or fill with escape sequences) but a pipe that the window reads; that
  // pipe does not block the worker (the flag belongs to the pipe's end, which the
  // worker shares), so words the window has not read yet are dropped, not waited on.
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  std::string name = "phishing-analyser-worker";
  std::string arg(WORKER_ARG);
  char* argv[] = {name.data(), arg.data(), nullptr};
  const int err = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attr, argv, environ);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err_pipe[1]);
  if (err != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err_pipe[0]);
    fail(err, "posix_spawn");
  }
  to_worker_ = in[1];
  from_worker_ = out[0];
  words_ = err_pipe[0];
  // The window's ends never block: its event loop writes and reads what is ready.
  // Pipes larger than the usual 64 KB (as large as the system lets anyone make
  // them, 1 MB by default) carry a large message in fewer turns of that loop.
  for (const int fd : {to_worker_, from_worker_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
}

Link::~Link() {
  if (!reaped_) {
    kill();
    reap();
  }
  ::close(to_worker_);
  ::close(from_worker_);
  ::close(words_);
}

void Link::hear_words() {
  char chunk[16 << 10];
  for (;;) {
    const ssize_t got = ::read(words_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    last_words_.append(chunk, static_cast<std::size_t>(got));
    if (last_words_.size() > 2 * WORDS_KEPT) last_words_.erase(0, last_words_.size() - WORDS_KEPT);
  }
}

const std::string& Link::last_words() {
  hear_words();
  if (last_words_.size() > WORDS_KEPT) last_words_.erase(0, last_words_.size() - WORDS_KEPT);
  return last_words_;
}

void Link::send(Request request) {
  asked_ = asked_by(request);
  last_heard_ = std::chrono::steady_clock::now();
  quiet_allowed_ = std::chrono::milliseconds(0);
  out_request_ = std::move(request);
  out_frame_ = encode(out_request_);
  written_ = 0;
}

bool Link::pump_out() {
  const std::size_t head = out_frame_.head.size(), total = head + out_frame_.tail.size();
  // At most this much at one turn, as for reading (see pump_in).
  const std::size_t stop = written_ + (std::size_t{16} << 20);
  hear_words();
  NoSigpipe quiet;
  while (written_ < total) {
    if (written_ >= stop) return false;
    iovec parts[2];
    int n = 0;
    if (written_ < head) parts[n++] = {const_cast<char*>(out_frame_.head.data()) + written_, head - written_};
    const std::size_t in_tail = written_ > head ? written_ - head : 0;
    if (in_tail < out_frame_.tail.size())
      parts[n++] = {const_cast<char*>(out_frame_.tail.data()) + in_tail, out_frame_.tail.size() - in_tail};
    const ssize_t wrote = ::writev(to_worker_, parts, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return false;
      break;  // the worker is gone; reading tells
    }
    written_ += static_cast<std::size_t>(wrote);
  }
  out_request_ = Request{};  // the bytes are the worker's now
  out_frame_ = Frame{};
  written_ = 0;
  return true;
}

void Link::take_frame(std::string&& body, std::optional<Reply>& reply) {
  // The worker's first words are its greeting, whatever the window asked meanwhile.
  const Asked asked = sealed_ ? asked_ : Asked{.what = Asked::What::greeting, .bytes = 0, .message = 0};
  Reply got = decode_reply(std::move(body), asked);
  if (const auto* hello = std::get_if<Hello>(&got)) {
    sealed_ = hello->seal;
    return;
  }
  if (const auto* progress = std::get_if<Progress>(&got)) {
    const std::uint64_t most = quiet_for(asked_.bytes);
    quiet_allowed_ = std::chrono::milliseconds(std::min(progress->quiet_ms, most));
    return;
  }
  asked_ = Asked{.what = Asked::What::idle, .bytes = 0, .message = 0};
  reply = std::move(got);
}

bool Link::pump_in(std::optional<Reply>& reply) {
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  // At most this much at one turn, so that a large reply leaves the window room to
  // draw between its parts.
  constexpr std::size_t TURN = std::size_t{16} << 20;
  hear_words();
  // Memory that runs out while a reply grows, or anything its decoding throws, is
  // the worker's failure: the window lets it go and carries on.
  try {
    for (std::size_t taken = 0; taken < TURN;) {
      // First the eight bytes of the length and the kind byte, then the rest of the
      // body, grown as it comes.
      const bool body = in_length_.has_value();
      const std::size_t have = body ? in_body_.size() : in_prefix_.size();
      const std::size_t want = body ? std::min<std::uint64_t>(CHUNK, *in_length_ - have) : 9 - have;
      std::string& into = body ? in_body_ : in_prefix_;
      into.resize(have + want);
      const ssize_t got = want == 0 ? 0 : ::read(from_worker_, into.data() + have, want);
      into.resize(have + (got > 0 ? static_cast<std::size_t>(got) : 0));
      if (want > 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN;
        if (got == 0) return false;  // the worker has gone
      }
      // Any byte is a sign of life, and the end of a silence the worker announced.
      last_heard_ = std::chrono::steady_clock::now();
      quiet_allowed_ = std::chrono::milliseconds(0);
      taken += static_cast<std::size_t>(got);
      if (!body) {
        if (in_prefix_.size() == 8 && in_prefix_ == std::string(8, '\0')) return false;  // a frame of nothing
        if (in_prefix_.size() < 9) continue;
        std::uint64_t length = 0;
        for (int i = 0; i < 8; ++i) length |= std::uint64_t{static_cast<unsigned char>(in_prefix_[i])} << (8 * i);
        // Before any memory is taken for it: the reply must be of a kind that answers
        // what was asked, and no larger than that can make it.
        const Asked asked = sealed_ ? asked_ : Asked{.what = Asked::What::greeting, .bytes = 0, .message = 0};
        const auto limit = reply_limit(asked, static_cast<std::uint8_t>(in_prefix_[8]));
        if (!limit || length > *limit) return false;
        in_length_ = length;
        in_body_.assign(1, in_prefix_[8]);
        in_prefix_.clear();
      }
      if (in_body_.size() < *in_length_) continue;
      in_length_.reset();
      std::string whole = std::move(in_body_);
      in_body_ = std::string();
      take_frame(std::move(whole), reply);
      if (reply) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void Link::wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

std::optional<Reply> Link::call(Request request) {
  send(std::move(request));
  // The worker speaks (Progress) while it reads the request: both ends are served
  // at once, so that neither waits on the other.
  bool sent = false;
  for (;;) {
    if (!sent) sent = pump_out();
    std::optional<Reply> reply;
    if (!pump_in(reply)) return std::nullopt;
    if (reply) return reply;
    pollfd p[2] = {{from_worker_, POLLIN, 0}, {to_worker_, POLLOUT, 0}};
    while (::poll(p, sent ? 1 : 2, -1) < 0 && errno == EINTR) {
    }
  }
}

std::optional<quenbase::seal::Outcome> Link::wait_sealed() {
  while (!sealed_) {
    std::optional<Reply> reply;
    if (!pump_in(reply) || reply) break;  // gone, or something before the greeting
    if (!sealed_) wait_for(from_worker_, POLLIN);
  }
  return sealed_;
}

void Link::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

namespace {

Ending ending_of(int status) {
  if (WIFSIGNALED(status)) return Ending{.signalled = true, .signal = WTERMSIG(status), .code = 0};
  return Ending{.signalled = false, .signal = 0, .code = WEXITSTATUS(status)};
}

}  // namespace

bool Link::alive() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  ending_ = ending_of(status);
  reaped_ = true;
  hear_words();
  return false;
}

Ending Link::reap() {
  if (reaped_) return ending_;
  int status = 0;
  // A worker that broke its pipe is ending already; one that closed it on purpose
  // and carries on is not left running.
  pid_t got = 0;
  for (int i = 0; i < 100 && (got = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
  if (got == 0) {
    ::kill(pid_, SIGKILL);
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (got == pid_) ending_ = ending_of(status);
  reaped_ = true;
  hear_words();
  return ending_;
}

std::string describe(const Ending& ending) {
  if (ending.signalled)
    return "it was killed by signal " + std::to_string(ending.signal) + " (" + ::strsignal(ending.signal) + ")";
  return "it ended with status " + std::to_string(ending.code);
}

}  // namespace entry_phishing::worker
