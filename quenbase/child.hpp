// Pieces for starting a child process with posix_spawn and writing to its pipes,
// shared by the window's link to its worker and phishing-scan's link to its
// sealed part.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>

#include <system_error>

namespace quenbase::child {

[[noreturn]] inline void fail(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// posix_spawn's attributes and file actions, freed however the start ends. The
// child starts with every signal at its default and none blocked, whatever the
// starting thread had.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A write to a child that has just died raises SIGPIPE in the writing thread;
// held back while this lives, it becomes an EPIPE error, and the signal is taken
// off the thread. The process's own standard output keeps the usual SIGPIPE.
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
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
};

}  // namespace quenbase::child
