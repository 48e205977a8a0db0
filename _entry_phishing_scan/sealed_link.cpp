#include "_entry_phishing_scan/sealed_link.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace phishing_scan {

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

// A write to a part that has just died raises SIGPIPE; held back here, it becomes
// an EPIPE error, and the signal is taken off the thread. The broker's own standard
// output keeps the usual SIGPIPE (phishing-scan ... | head ends quietly).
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

std::uint64_t u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

}  // namespace

std::string describe(const Ending& ending) {
  if (ending.signalled)
    return "killed by signal " + std::to_string(ending.signal) + " (" + ::strsignal(ending.signal) + ")";
  return "ended with status " + std::to_string(ending.code);
}

SealedLink::SealedLink(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "pipe2");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]), ::close(in[1]);
    fail(err, "pipe2");
  }
  SpawnSetup setup;
  // Every signal at its default and none blocked; the pipes become standard input
  // and output, standard error is /dev/null (only the broker writes to the user's),
  // and nothing else of the broker's stays open (close-on-exec, and the part closes
  // anything left over before it reads).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> strings{"phishing-scan", std::string(protocol::SEALED_ARG)};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int err = ::posix_spawn(&pid_, "/proc/self/exe", &setup.actions, &setup.attr, argv.data(), environ);
  ::close(in[0]);
  ::close(out[1]);
  if (err != 0) {
    ::close(in[1]), ::close(out[0]);
    fail(err, "posix_spawn");
  }
  to_ = in[1];
  from_ = out[0];
  // The broker's ends never block. Pipes as large as the system lets anyone make
  // them (1 MB by default) carry many inputs per turn.
  for (const int fd : {to_, from_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
}

SealedLink::~SealedLink() {
  if (!reaped_) {
    kill();
    reap();
  }
  if (to_ >= 0) ::close(to_);
  ::close(from_);
}

void SealedLink::queue(std::string head, std::string_view body) { queued_.push_back(Chunk{std::move(head), body, 0}); }

bool SealedLink::write_some() {
  if (to_ < 0) return false;
  NoSigpipe quiet;
  while (!queued_.empty()) {
    constexpr int MAX_PARTS = 64;
    iovec parts[MAX_PARTS];
    int n = 0;
    for (auto it = queued_.begin(); it != queued_.end() && n + 2 <= MAX_PARTS; ++it) {
      const std::size_t head = it->head.size();
      if (it->written < head) parts[n++] = {it->head.data() + it->written, head - it->written};
      const std::size_t in_body = it->written > head ? it->written - head : 0;
      if (in_body < it->body.size())
        parts[n++] = {const_cast<char*>(it->body.data()) + in_body, it->body.size() - in_body};
    }
    const ssize_t wrote = ::writev(to_, parts, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    for (std::size_t left = static_cast<std::size_t>(wrote); left > 0;) {
      Chunk& c = queued_.front();
      const std::size_t rest = c.head.size() + c.body.size() - c.written;
      const std::size_t took = std::min(rest, left);
      c.written += took;
      left -= took;
      if (c.written == c.head.size() + c.body.size()) queued_.pop_front();
    }
  }
  return true;
}

bool SealedLink::read_some(std::vector<protocol::Reply>& replies, std::size_t max_frame) {
  if (chunk_.empty()) chunk_.resize(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(from_, chunk_.data(), chunk_.size());
    const int err = errno;
    if (got < 0 && err == EINTR) continue;
    if (got > 0) {
      if (in_at_ == in_.size()) in_.clear(), in_at_ = 0;
      in_.append(chunk_.data(), static_cast<std::size_t>(got));
    }
    // Every whole frame read so far.
    while (in_.size() - in_at_ >= 8) {
      const std::uint64_t length = u64(in_.data() + in_at_);
      if (length > max_frame) return false;
      if (in_.size() - in_at_ - 8 < length) break;
      try {
        replies.push_back(protocol::decode_reply(std::string_view(in_).substr(in_at_ + 8, length)));
      } catch (const protocol::ProtocolError&) {
        return false;
      }
      in_at_ += 8 + length;
    }
    if (in_at_ > (std::size_t{4} << 20)) {
      in_.erase(0, in_at_);
      in_at_ = 0;
    }
    if (got == 0) return false;
    if (got < 0) return err == EAGAIN;
  }
}

void SealedLink::close_input() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
  queued_.clear();
}

void SealedLink::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

Ending SealedLink::reap() {
  if (reaped_) return ending_;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got == pid_) {
    if (WIFSIGNALED(status)) ending_ = Ending{.signalled = true, .signal = WTERMSIG(status), .code = 0};
    else ending_ = Ending{.signalled = false, .signal = 0, .code = WEXITSTATUS(status)};
  }
  reaped_ = true;
  return ending_;
}

}  // namespace phishing_scan
