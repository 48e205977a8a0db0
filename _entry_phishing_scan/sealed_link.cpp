#include "_entry_phishing_scan/sealed_link.hpp"

#include "_entry_phishing_scan/sealed_part.hpp"
#include "quenbase/child.hpp"

#include <fcntl.h>
#include <sys/uio.h>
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

using quenbase::child::fail;
using quenbase::child::NoSigpipe;
using quenbase::child::SpawnSetup;

// What one read of a lane takes at most.
constexpr std::size_t CHUNK = std::size_t{1} << 20;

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

namespace {

// The pipes of every lane, in the broker's hands until the part has its ends.
struct LanePipes {
  std::vector<int> fds;  // per lane: the part's input end, the broker's, the broker's reply end, the part's
  ~LanePipes() {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int& part_input(unsigned lane) { return fds[4 * lane]; }
  int& broker_input(unsigned lane) { return fds[4 * lane + 1]; }
  int& broker_reply(unsigned lane) { return fds[4 * lane + 2]; }
  int& part_reply(unsigned lane) { return fds[4 * lane + 3]; }
};

// Makes the pipes of `lanes` lanes, every descriptor above those the part's lanes
// take, so that putting one in its place never overwrites another still to be
// put, and none of the broker's stays open below them in a forked part (which
// closes everything above).
void make_pipes(LanePipes& pipes, unsigned lanes) {
  const int above = protocol::lane_reply_fd(lanes) + 1;
  pipes.fds.assign(4 * std::size_t{lanes}, -1);
  for (unsigned lane = 0; lane < lanes; ++lane) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "pipe2");
    pipes.part_input(lane) = in[0], pipes.broker_input(lane) = in[1];
    if (::pipe2(out, O_CLOEXEC) != 0) fail(errno, "pipe2");
    pipes.broker_reply(lane) = out[0], pipes.part_reply(lane) = out[1];
  }
  for (int& fd : pipes.fds) {
    if (fd >= above) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
    if (moved < 0) fail(errno, "fcntl");
    ::close(fd);
    fd = moved;
  }
}

}  // namespace

SealedLink::SealedLink(const std::vector<std::string>& args, Start how, unsigned lanes) {
  lanes = std::clamp(lanes, 1u, protocol::MAX_LANES);
  LanePipes pipes;
  make_pipes(pipes, lanes);
  if (how == Start::fork) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The same arrangement as for an exec'd part below.
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      bool placed = null >= 0 && ::dup2(null, STDERR_FILENO) >= 0;
      for (unsigned lane = 0; placed && lane < lanes; ++lane)
        placed = ::dup2(pipes.part_input(lane), protocol::lane_input_fd(lane)) >= 0 &&
                 ::dup2(pipes.part_reply(lane), protocol::lane_reply_fd(lane)) >= 0;
      if (!placed) ::_exit(127);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      sealed::run_forked(args);
    }
    if (pid_ < 0) fail(errno, "fork");
  } else {
    SpawnSetup setup;
    // Every signal at its default and none blocked; the pipes take the lanes'
    // places, standard error is /dev/null (only the broker writes to the user's),
    // and nothing else of the broker's stays open (close-on-exec, and the part
    // closes anything left over before it reads).
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    for (unsigned lane = 0; lane < lanes; ++lane) {
      posix_spawn_file_actions_adddup2(&setup.actions, pipes.part_input(lane), protocol::lane_input_fd(lane));
      posix_spawn_file_actions_adddup2(&setup.actions, pipes.part_reply(lane), protocol::lane_reply_fd(lane));
    }
    std::vector<std::string> strings{"phishing-scan", std::string(protocol::SEALED_ARG)};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int err = ::posix_spawn(&pid_, "/proc/self/exe", &setup.actions, &setup.attr, argv.data(), environ);
    if (err != 0) fail(err, "posix_spawn");
  }
  // The broker's ends never block. Pipes as large as the system lets anyone make
  // them (1 MB by default) carry many inputs per turn.
  lanes_.resize(lanes);
  for (unsigned lane = 0; lane < lanes; ++lane) {
    Lane& l = lanes_[lane];
    std::swap(l.to, pipes.broker_input(lane));
    std::swap(l.from, pipes.broker_reply(lane));
    for (const int fd : {l.to, l.from}) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
  }
}

SealedLink::~SealedLink() {
  if (!reaped_) {
    kill();
    reap();
  }
  for (const Lane& l : lanes_) {
    if (l.to >= 0) ::close(l.to);
    ::close(l.from);
  }
}

void SealedLink::queue(unsigned lane, std::string head, std::string_view body) {
  lanes_.at(lane).queued.push_back(Chunk{std::move(head), body, 0});
}

bool SealedLink::has_queued() const {
  return std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return !l.queued.empty(); });
}

bool SealedLink::holds(unsigned lane, std::string_view body) const {
  const auto& queued = lanes_.at(lane).queued;
  return std::any_of(queued.begin(), queued.end(),
                     [&](const Chunk& c) { return c.body.data() == body.data() && c.body.size() == body.size(); });
}

bool SealedLink::malformed() const {
  return std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.malformed; });
}

bool SealedLink::write_some() {
  NoSigpipe quiet;
  bool whole = true;
  for (Lane& l : lanes_)
    if (!l.queued.empty()) whole = write_lane(l) && whole;
  return whole;
}

bool SealedLink::write_lane(Lane& lane) {
  if (lane.to < 0) return false;
  // A large body is handed to the pipe by reference (vmsplice) rather than copied
  // into it; the bytes stay as they are until the part has read them (queue()).
  // Headers and small bodies are copied, many in one call.
  constexpr std::size_t BY_REFERENCE = std::size_t{16} << 10;
  auto& queued = lane.queued;
  while (!queued.empty()) {
    constexpr int MAX_PARTS = 64;
    iovec parts[MAX_PARTS];
    int n = 0;
    bool splice = false;
    for (auto it = queued.begin(); it != queued.end() && n + 2 <= MAX_PARTS; ++it) {
      const std::size_t head = it->head.size();
      const bool large = it->body.size() >= BY_REFERENCE;
      if (it->written < head) parts[n++] = {it->head.data() + it->written, head - it->written};
      if (large) {
        // The copied parts go first; the body by itself once they are out.
        if (n == 0) {
          const std::size_t in_body = it->written - head;
          parts[n++] = {const_cast<char*>(it->body.data()) + in_body, it->body.size() - in_body};
          splice = true;
        }
        break;
      }
      const std::size_t in_body = it->written > head ? it->written - head : 0;
      if (in_body < it->body.size())
        parts[n++] = {const_cast<char*>(it->body.data()) + in_body, it->body.size() - in_body};
    }
    const ssize_t wrote = splice ? ::vmsplice(lane.to, parts, 1, SPLICE_F_NONBLOCK) : ::writev(lane.to, parts, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    for (std::size_t left = static_cast<std::size_t>(wrote); left > 0;) {
      Chunk& c = queued.front();
      const std::size_t rest = c.head.size() + c.body.size() - c.written;
      const std::size_t took = std::min(rest, left);
      c.written += took;
      left -= took;
      if (c.written == c.head.size() + c.body.size()) queued.pop_front();
    }
    // An empty body is no part: a chunk written to the end of its head is done.
    while (!queued.empty() && queued.front().written == queued.front().head.size() + queued.front().body.size())
      queued.pop_front();
  }
  return true;
}

bool SealedLink::read_some(std::vector<protocol::Reply>& replies, std::size_t max_frame, unsigned lanes) {
  // Every lane is read, also after one has closed: what the part wrote before it
  // went is still given.
  // Only the lanes with something to read are: one look at all costs less than a
  // read of each.
  const std::size_t n = std::min<std::size_t>(lanes, lanes_.size());
  if (n == 1) return read_lane(lanes_.front(), replies, max_frame);
  ready_.clear();
  for (std::size_t lane = 0; lane < n; ++lane) ready_.push_back({lanes_[lane].from, POLLIN, 0});
  while (::poll(ready_.data(), static_cast<nfds_t>(n), 0) < 0)
    if (errno != EINTR) return true;
  bool open = true;
  for (std::size_t lane = 0; lane < n; ++lane)
    if (ready_[lane].revents != 0) open = read_lane(lanes_[lane], replies, max_frame) && open;
  return open;
}

bool SealedLink::read_lane(Lane& lane, std::vector<protocol::Reply>& replies, std::size_t max_frame) {
  // Not zeroed: only what a read fills is ever touched.
  if (!lane.chunk) lane.chunk = std::make_unique_for_overwrite<char[]>(CHUNK);
  std::string& in = lane.in;
  std::size_t& in_at = lane.in_at;
  for (;;) {
    const ssize_t got = ::read(lane.from, lane.chunk.get(), CHUNK);
    const int err = errno;
    if (got < 0 && err == EINTR) continue;
    if (got > 0) {
      if (in_at == in.size()) in.clear(), in_at = 0;
      in.append(lane.chunk.get(), static_cast<std::size_t>(got));
    }
    // Every whole frame read so far.
    while (in.size() - in_at >= 8) {
      const std::uint64_t length = u64(in.data() + in_at);
      if (length > max_frame) return !(lane.malformed = true);
      if (in.size() - in_at - 8 < length) break;
      try {
        replies.push_back(protocol::decode_reply(std::string_view(in).substr(in_at + 8, length)));
      } catch (const protocol::ProtocolError&) {
        return !(lane.malformed = true);
      }
      in_at += 8 + length;
    }
    if (in_at > (std::size_t{4} << 20)) {
      in.erase(0, in_at);
      in_at = 0;
    }
    if (got == 0) return false;
    if (got < 0) return err == EAGAIN;
    // A read that did not fill the buffer emptied the pipe: a further one would
    // only find it so.
    if (static_cast<std::size_t>(got) < CHUNK) return true;
  }
}

void SealedLink::poll_fds(std::vector<pollfd>& fds, unsigned lanes) const {
  fds.clear();
  for (unsigned lane = 0; lane < lanes_.size(); ++lane) {
    const Lane& l = lanes_[lane];
    if (lane < lanes) fds.push_back({l.from, POLLIN, 0});
    if (!l.queued.empty()) fds.push_back({l.to, POLLOUT, 0});
  }
}

void SealedLink::close_input() {
  for (Lane& l : lanes_) {
    if (l.to >= 0) ::close(l.to);
    l.to = -1;
    l.queued.clear();
  }
}

void SealedLink::let_go() {
  kill();
  reaped_ = true;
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
