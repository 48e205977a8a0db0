#include "_entry_phishing/worker_link.hpp"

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

[[noreturn]] void fail(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

// posix_spawn's attributes and file actions, freed however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// A write to a worker that has just died raises SIGPIPE in the writing thread; held
// back here, it becomes an EPIPE error, and the signal is taken off the thread.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

}  // namespace

Link::Link(const std::string& program) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "pipe2");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]), ::close(in[1]);
    fail(err, "pipe2");
  }
  SpawnSetup setup;
  // The worker starts with every signal at its default and none blocked, whatever
  // the window's threads had; its ends of the pipes become its standard input and
  // output, and nothing else of the window's stays open in it (close-on-exec, and
  // the worker closes anything left over before it reads).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  std::string name = "phishing-analyser-worker";
  std::string arg(WORKER_ARG);
  char* argv[] = {name.data(), arg.data(), nullptr};
  const int err = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attr, argv, environ);
  ::close(in[0]);
  ::close(out[1]);
  if (err != 0) {
    ::close(in[1]), ::close(out[0]);
    fail(err, "posix_spawn");
  }
  to_worker_ = in[1];
  from_worker_ = out[0];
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
}

void Link::send(Request request) {
  out_request_ = std::move(request);
  out_frame_ = encode(out_request_);
  written_ = 0;
}

bool Link::pump_out() {
  const std::size_t head = out_frame_.head.size(), total = head + out_frame_.tail.size();
  // At most this much at one turn, as for reading (see pump_in).
  const std::size_t stop = written_ + (std::size_t{16} << 20);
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

bool Link::pump_in(std::optional<Reply>& reply) {
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  // At most this much at one turn, so that a large reply leaves the window room to
  // draw between its parts.
  constexpr std::size_t TURN = std::size_t{16} << 20;
  for (std::size_t taken = 0; taken < TURN;) {
    // First the eight bytes of the length, then the body, grown as it comes.
    const bool body = in_length_.has_value();
    const std::size_t have = body ? in_body_.size() : in_prefix_.size();
    const std::size_t want = body ? std::min<std::uint64_t>(CHUNK, *in_length_ - have) : 8 - have;
    std::string& into = body ? in_body_ : in_prefix_;
    into.resize(have + want);
    const ssize_t got = want == 0 ? 0 : ::read(from_worker_, into.data() + have, want);
    into.resize(have + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (want > 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == EAGAIN;
      if (got == 0) return false;  // the worker has gone
    }
    taken += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    if (!body) {
      if (in_prefix_.size() < 8) continue;
      std::uint64_t length = 0;
      for (int i = 0; i < 8; ++i) length |= std::uint64_t{static_cast<unsigned char>(in_prefix_[i])} << (8 * i);
      if (length > MAX_FRAME) return false;
      in_length_ = length;
      in_prefix_.clear();
      in_body_.clear();
    }
    if (in_body_.size() < *in_length_) continue;
    in_length_.reset();
    try {
      Reply got_reply = decode_reply(std::move(in_body_));
      in_body_ = std::string();
      if (const auto* hello = std::get_if<Hello>(&got_reply)) {
        if (sealed_) return false;  // a second greeting: not our worker's manners
        sealed_ = hello->seal;
        continue;
      }
      if (!sealed_) return false;  // the greeting must come first
      reply = std::move(got_reply);
      return true;
    } catch (const ProtocolError&) {
      return false;
    }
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
  while (!pump_out()) wait_for(to_worker_, POLLOUT);
  for (;;) {
    std::optional<Reply> reply;
    if (!pump_in(reply)) return std::nullopt;
    if (reply) return reply;
    wait_for(from_worker_, POLLIN);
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
  return ending_;
}

std::string describe(const Ending& ending) {
  if (ending.signalled)
    return "it was killed by signal " + std::to_string(ending.signal) + " (" + ::strsignal(ending.signal) + ")";
  return "it ended with status " + std::to_string(ending.code);
}

}  // namespace entry_phishing::worker
