/*
 * Starts a child with posix_spawnp, collects its output through pipes and reports how it ended.
 * run prepares arguments, environment and descriptors, drains the pipes until the child's side is
 * closed, and only then waits for it. A failure before the start leaves status at -1; a failed
 * spawn also puts its reason in err.
 */
#include "tests/support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace test_support {
namespace {

// The inherited environment with `changes` applied, as NAME=VALUE strings.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" is part of the match, so a change to PATH leaves a variable such as PATHS alone.
    for (const auto& [name, value] : changes) replaced |= entry.starts_with(name + "=");
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// closing null is what exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Reads both pipes until both are closed; reading one at a time could leave the
// child blocked on a full pipe that nobody reads.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = err_fd >= 0 ? 2 : 1;
  // poll skips negative descriptors, so an unused or finished pipe can keep its slot.
  if (err_fd < 0) fds[1].fd = -1;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also passes this test; the read then returns 0 and closes the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Ran run(const std::vector<std::string>& argv, const RunOptions& options) {
  Ran ran;
  if (argv.empty()) return ran;
  int out_pipe[2], err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies made by
  // dup2 as 1 and 2 stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return ran;
  if (!options.err_into_out && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return ran;
  }

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  const std::string input = options.stdin_file.empty() ? "/dev/null" : options.stdin_file;
  ::posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, options.err_into_out ? out_pipe[1] : err_pipe[1], 2);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment(options.env);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                                    pointers(env).data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  // The parent must give up its write ends, or drain would never see the end of the output.
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (failed != 0) {
    ran.err = "cannot run " + argv[0] + ": " + std::strerror(failed);
    ::close(out_pipe[0]);
    if (err_pipe[0] >= 0) ::close(err_pipe[0]);
    return ran;
  }

  // Drained before waitpid, since a child with more output than a pipe holds cannot exit until
  // someone reads it.
  drain(out_pipe[0], err_pipe[0], ran.out, ran.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ran;
}

std::string offscreen_platform(const std::filesystem::path& screen) {
  std::error_code ec;
  const std::filesystem::path near = std::filesystem::relative(screen, ec);
  // An empty result or an error, as when no relative path exists, falls back to the path as given.
  const bool shorter = !ec && !near.empty() && near.native().size() < screen.native().size();
  return "offscreen:configfile=" + (shorter ? near : screen).string();
}

}  // namespace test_support
