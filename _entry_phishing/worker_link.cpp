#include "_entry_phishing/worker_link.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
}

Link::~Link() {
  if (!reaped_) {
    kill();
    reap();
  }
  ::close(to_worker_);
  ::close(from_worker_);
}

std::optional<Reply> Link::read_reply() {
  try {
    for (;;) {
      std::optional<std::string> body = read_frame(from_worker_);
      if (!body) return std::nullopt;
      Reply reply = decode_reply(std::move(*body));
      if (const auto* hello = std::get_if<Hello>(&reply)) {
        if (sealed_) return std::nullopt;  // a second greeting: not our worker's manners
        sealed_ = hello->seal;
        continue;
      }
      if (!sealed_) return std::nullopt;  // the greeting must come first
      return reply;
    }
  } catch (const ProtocolError&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Reply> Link::call(const Request& request) {
  {
    NoSigpipe quiet;
    if (!write_frame(to_worker_, encode(request))) return std::nullopt;
  }
  return read_reply();
}

std::optional<quenbase::seal::Outcome> Link::wait_sealed() {
  if (sealed_) return sealed_;
  try {
    std::optional<std::string> body = read_frame(from_worker_);
    if (!body) return std::nullopt;
    Reply reply = decode_reply(std::move(*body));
    if (const auto* hello = std::get_if<Hello>(&reply)) sealed_ = hello->seal;
  } catch (const ProtocolError&) {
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
