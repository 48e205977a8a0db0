// Privacy, measured: the scripted session of privacy_session runs under strace,
// and the system calls of its sections are read back, the window's and its
// worker's alike. Opening a message file opens that one file, for reading only, and
// nothing else; the worker, which parses and analyses it, opens nothing. While a message is pasted,
// analysed and cleared, no socket is made or used, no file is opened for writing
// or changed, no program is started, and nothing is written anywhere but to the
// toolkit's own wake-up descriptors. Save report writes only into the folder of
// the file the user chose, and leaves only that file there.
//
// What the toolkit does while it starts and ends lies outside the markers and is
// not judged here. A second session, through the real file dialogs, is judged by
// what it leaves behind: nothing in the user's home but the chosen report.
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// An invented phishing message of the tests' own, so the session is the same in
// every checkout.
constexpr const char* MESSAGE = "phishing.eml";

// One system call, its unfinished and resumed halves joined.
struct Call {
  int pid = 0;
  std::string name, args;
  long ret = -1;
  std::string line;  // as strace printed it, for messages
};

std::vector<Call> read_trace(const fs::path& path) {
  static const std::regex head(R"(^(\d+)\s+(.*)$)");
  static const std::regex call(R"(^([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|\?|0x[0-9a-f]+).*$)");
  std::vector<Call> calls;
  std::map<int, std::string> pending;  // pid -> the first half of an unfinished call
  std::ifstream in(path);
  for (std::string raw; std::getline(in, raw);) {
    std::smatch m;
    if (!std::regex_match(raw, m, head)) continue;
    const int pid = std::stoi(m[1]);
    std::string text = m[2];
    if (text.starts_with("+++") || text.starts_with("---")) continue;
    if (const auto cut = text.find(" <unfinished ...>"); cut != std::string::npos) {
      pending[pid] = text.substr(0, cut);
      continue;
    }
    if (text.starts_with("<... ")) {
      const auto end = text.find(" resumed>");
      if (end == std::string::npos || !pending.count(pid)) continue;
      text = pending[pid] + text.substr(end + 9);
      pending.erase(pid);
    }
    std::smatch c;
    if (!std::regex_match(text, c, call)) continue;
    Call k;
    k.pid = pid;
    k.name = c[1];
    k.args = c[2];
    const std::string ret = c[3];
    k.ret = ret == "?" ? -1 : std::strtol(ret.c_str(), nullptr, 0);
    k.line = std::to_string(pid) + "  " + text;  // a call split by another thread's, joined
    calls.push_back(std::move(k));
  }
  return calls;
}

// The value of digit `c` in `base` (8 or 16), or -1.
int digit(char c, int base) {
  const char* digits = "0123456789abcdef";
  const char* at = std::strchr(digits, c | 0x20);
  return c != 0 && at != nullptr && at - digits < base ? static_cast<int>(at - digits) : -1;
}

// The quoted strings among a call's arguments, with strace's escapes undone: it
// writes a byte outside printable ASCII (each byte of a non-ASCII letter in a path)
// as an octal escape (hex under -x), a few as \n, \t and the like, and a quote or
// backslash after a backslash.
std::vector<std::string> quoted(const std::string& args) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto number = [&](int base, int most) {
    int value = 0;
    for (int n = 0; n < most && i < args.size() && digit(args[i], base) >= 0; ++n) value = value * base + digit(args[i++], base);
    return static_cast<char>(value);
  };
  while ((i = args.find('"', i)) != std::string::npos) {
    std::string s;
    for (++i; i < args.size() && args[i] != '"';) {
      if (args[i] != '\\' || i + 1 == args.size()) {
        s += args[i++];
      } else if (const char e = args[++i]; e == 'x') {
        ++i;
        s += number(16, 2);
      } else if (digit(e, 8) >= 0) {
        s += number(8, 3);
      } else {
        const std::string named = "ntvfr", meant = "\n\t\v\f\r";
        const auto k = named.find(e);
        s += k == std::string::npos ? e : meant[k];
        ++i;
      }
    }
    out.push_back(std::move(s));
    ++i;
  }
  return out;
}

// The first quoted string among a call's arguments: its path, for the calls on paths.
std::string first_path(const std::string& args) {
  const std::vector<std::string> all = quoted(args);
  return all.empty() ? std::string() : all.front();
}

int first_int(const std::string& args) { return std::atoi(args.c_str()); }

bool opens_for_writing(const Call& c) {
  if (c.name == "creat") return true;
  if (c.name != "open" && c.name != "openat" && c.name != "openat2") return false;
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"})
    if (c.args.find(flag) != std::string::npos) return true;
  return false;
}

const std::set<std::string> NETWORK = {"socket", "socketpair", "connect", "bind", "listen", "accept",
                                       "accept4", "sendto", "sendmsg", "sendmmsg", "recvfrom", "recvmsg"};
const std::set<std::string> CHANGES_FILES = {
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "link",
    "linkat", "symlink", "symlinkat", "truncate", "chmod", "fchmodat", "chown", "lchown", "fchownat",
    "mknod", "mknodat", "utime", "utimes", "utimensat", "futimesat", "setxattr", "lsetxattr", "removexattr"};
const std::set<std::string> WRITES = {"write", "writev", "pwrite64", "pwritev", "pwritev2"};
const std::set<std::string> STARTS = {"execve", "execveat", "fork", "vfork"};

enum class Kind { wakeup, file, other };

// Which thread belongs to which process, from every clone in the trace. A thread
// may make calls before the clone that made it returns in the trace, so this is
// read from the whole trace first.
class Processes {
 public:
  explicit Processes(const std::vector<Call>& calls) {
    for (const Call& c : calls) {
      const bool spawns = c.name == "clone" || c.name == "clone3" || c.name == "fork" || c.name == "vfork";
      if (!spawns || c.ret <= 0) continue;
      const int child = static_cast<int>(c.ret);
      if (c.args.find("CLONE_THREAD") != std::string::npos) leader_[child] = c.pid;
      else parent_[child] = c.pid;
    }
  }
  // The process of thread `tid`, named by the thread that leads it.
  int of(int tid) const {
    for (auto it = leader_.find(tid); it != leader_.end(); it = leader_.find(tid)) tid = it->second;
    return tid;
  }
  // The process that started process `pid`, or nothing for the first.
  std::optional<int> parent(int pid) const {
    const auto it = parent_.find(pid);
    if (it == parent_.end()) return std::nullopt;
    return of(it->second);
  }

 private:
  std::map<int, int> leader_, parent_;
};

// Replays the trace: which descriptor is what, at each call, in each process (a
// process started by another begins with a copy of that one's descriptors, as the
// window's worker does).
class Descriptors {
 public:
  explicit Descriptors(const Processes& processes) : processes_(processes) {}
  void see(const Call& c) {
    Table& t = table(c.pid);
    if (c.ret < 0) return;
    if (c.name == "eventfd" || c.name == "eventfd2") {
      t.kinds[static_cast<int>(c.ret)] = Kind::wakeup;
    } else if (c.name == "pipe" || c.name == "pipe2") {
      // Qt's own wake-ups, and the two pipes to the worker.
      static const std::regex ends(R"(\[(\d+),\s*(\d+)\])");
      std::smatch m;
      if (std::regex_search(c.args, m, ends)) t.kinds[std::stoi(m[1])] = t.kinds[std::stoi(m[2])] = Kind::wakeup;
    } else if (c.name == "open" || c.name == "openat" || c.name == "openat2" || c.name == "creat") {
      t.kinds[static_cast<int>(c.ret)] = Kind::file;
      t.paths[static_cast<int>(c.ret)] = first_path(c.args);
    } else if (c.name == "close") {
      t.kinds.erase(first_int(c.args));
      t.paths.erase(first_int(c.args));
    } else if (c.name == "dup" || c.name == "dup2" || c.name == "dup3") {
      const int from = first_int(c.args);
      t.kinds[static_cast<int>(c.ret)] = kind(c.pid, from);
      t.paths[static_cast<int>(c.ret)] = path(c.pid, from);
    } else if (NETWORK.count(c.name) && (c.name == "socket" || c.name.starts_with("accept"))) {
      t.kinds[static_cast<int>(c.ret)] = Kind::other;
    }
  }
  Kind kind(int pid, int fd) {
    const Table& t = table(pid);
    const auto it = t.kinds.find(fd);
    return it == t.kinds.end() ? Kind::other : it->second;
  }
  std::string path(int pid, int fd) {
    const Table& t = table(pid);
    const auto it = t.paths.find(fd);
    return it == t.paths.end() ? std::string() : it->second;
  }

 private:
  struct Table {
    std::map<int, Kind> kinds;
    std::map<int, std::string> paths;
  };
  Table& table(int pid) {
    const int process = processes_.of(pid);
    auto it = tables_.find(process);
    if (it != tables_.end()) return it->second;
    Table start;
    if (const auto parent = processes_.parent(process)) start = table(*parent);
    return tables_.emplace(process, std::move(start)).first->second;
  }
  const Processes& processes_;
  std::map<int, Table> tables_;
};

struct Section {
  std::size_t begin = 0, end = 0;  // indices of the two marker calls
};

std::optional<Section> section(const std::vector<Call>& calls, const std::string& name) {
  std::optional<std::size_t> b, e;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name != "write") continue;
    if (calls[i].args.find("@@quendry-privacy:" + name + "-begin@@") != std::string::npos) b = i;
    if (calls[i].args.find("@@quendry-privacy:" + name + "-end@@") != std::string::npos) e = i;
  }
  if (!b || !e || *e <= *b) return std::nullopt;
  return Section{*b, *e};
}

// What the calls of `s` did that a session must not do. `folder` is the one folder
// that may be written, or empty for none; `chosen` the one name a file may get.
std::vector<std::string> violations(const std::vector<Call>& calls, const Section& s, const fs::path& folder,
                                    const fs::path& chosen) {
  auto in_folder = [&](const std::string& p) { return !folder.empty() && fs::path(p).parent_path() == folder; };
  const Processes processes(calls);
  Descriptors fds(processes);
  for (std::size_t i = 0; i < s.begin; ++i) fds.see(calls[i]);
  std::vector<std::string> bad;
  for (std::size_t i = s.begin + 1; i < s.end; ++i) {
    const Call& c = calls[i];
    if (NETWORK.count(c.name)) bad.push_back("network: " + c.line);
    if (opens_for_writing(c) && !in_folder(first_path(c.args))) bad.push_back("opened for writing: " + c.line);
    if (CHANGES_FILES.count(c.name)) {
      const auto paths = quoted(c.args);
      const bool allowed = (c.name.starts_with("rename") && paths.size() == 2 && in_folder(paths[0]) &&
                            fs::path(paths[1]) == chosen) ||
                           (c.name.starts_with("unlink") && paths.size() == 1 && in_folder(paths[0]));
      if (!allowed) bad.push_back("changes the file system: " + c.line);
    }
    if (STARTS.count(c.name) || ((c.name == "clone" || c.name == "clone3") && c.args.find("CLONE_THREAD") == std::string::npos))
      bad.push_back("starts a process: " + c.line);
    if (WRITES.count(c.name)) {
      const int fd = first_int(c.args);
      const Kind kind = fds.kind(c.pid, fd);
      const bool ok = kind == Kind::wakeup || (kind == Kind::file && in_folder(fds.path(c.pid, fd)));
      if (!ok) bad.push_back("writes: " + c.line);
    }
    fds.see(c);
  }
  return bad;
}

bool is_open(const Call& c) { return c.name == "open" || c.name == "openat" || c.name == "openat2" || c.name == "creat"; }

// Every open of a file in `s`, as "path flags".
std::vector<std::string> opens(const std::vector<Call>& calls, const Section& s) {
  std::vector<std::string> out;
  for (std::size_t i = s.begin + 1; i < s.end; ++i)
    if (is_open(calls[i])) out.push_back(calls[i].line);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "privacy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
    path = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Privacy, ASessionTouchesNoNetworkAndWritesOnlyTheChosenReport) {
  if (test_support::run({STRACE_BIN, "-qq", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace cannot trace here";

  TempDir work, reports;
  const fs::path message = fs::path(QUENDRY_TEST_FIXTURES) / MESSAGE;
  ASSERT_TRUE(fs::exists(message)) << message;
  const fs::path trace = work.path / "session.trace";
  const fs::path chosen = reports.path / "assessment.pdf";

  // Offscreen unless told otherwise; the leak checker of a sanitizer build cannot
  // work under ptrace, so it stays off for the session.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* asan = std::getenv("ASAN_OPTIONS");
  test_support::RunOptions traced;
  traced.env = {{"QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen"},
                {"ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"}};
  const test_support::Ran session = test_support::run(
      {STRACE_BIN, "-f", "-qq", "-s", "256", "-e",
       "trace=%file,%network,%process,write,writev,pwrite64,pwritev,pwritev2,eventfd2,pipe,pipe2,close,dup,"
       "dup2,dup3",
       "-o", trace.string(), PRIVACY_SESSION, message.string(), chosen.string()},
      traced);
  ASSERT_EQ(session.status, 0) << "the session failed:\n" << session.err;

  const std::vector<Call> calls = read_trace(trace);
  const auto opening = section(calls, "open"), analysing = section(calls, "analyse"), saving = section(calls, "save");
  ASSERT_TRUE(opening && analysing && saving) << "markers missing from the trace";

  // Opening reads the chosen file and nothing else, and writes nothing.
  const std::vector<std::string> opened = opens(calls, *opening);
  ASSERT_FALSE(opened.empty()) << "the trace shows no open of the message file";
  for (const std::string& line : opened) {
    EXPECT_EQ(first_path(line), message.string()) << "opened another file: " << line;
    EXPECT_NE(line.find("O_RDONLY"), std::string::npos) << "not for reading only: " << line;
  }
  EXPECT_EQ(joined(violations(calls, *opening, {}, {})), "") << "opening a file must touch no network and write nothing";
  // The analysis opens no file at all, for reading or writing.
  EXPECT_EQ(joined(opens(calls, *analysing)), "") << "Analyse and Clear must open no file";

  EXPECT_EQ(joined(violations(calls, *analysing, {}, {})), "")
      << "paste, Analyse and Clear must touch no network and write nothing";
  // The message was read and analysed in the worker, a process of its own, which
  // wrote its replies into its pipe; the window itself only handed the bytes over.
  const Processes processes(calls);
  const int window = processes.of(calls.front().pid);
  for (const auto& [name, s] : {std::pair{"opening", *opening}, std::pair{"analysing", *analysing}}) {
    bool replied = false;
    for (std::size_t i = s.begin + 1; i < s.end; ++i)
      replied = replied || (WRITES.count(calls[i].name) && processes.of(calls[i].pid) != window);
    EXPECT_TRUE(replied) << name << ": no reply from another process";
  }
  EXPECT_EQ(joined(violations(calls, *saving, reports.path, chosen)), "")
      << "Save report may write only the chosen file";

  // The trace does see writes: judged like the analysis, the save breaks the rules.
  EXPECT_FALSE(violations(calls, *saving, {}, {}).empty());
  // And the folder holds the chosen file alone.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(reports.path)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{chosen});
}

// Every file and folder under `root`, as paths relative to it.
std::vector<std::string> everything_under(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root).string());
  return out;
}

// The file dialogs are Qt's own on every desktop: a desktop's own chooser (GTK's,
// also behind the XDG desktop portal that GNOME-like desktops run) keeps a list
// of the files it opened and saved in ~/.local/share/recently-used.xbel. Here,
// offscreen and without a session bus, no portal can answer, so this only shows
// that asking for one on such a desktop changes nothing; that the kit asks Qt for
// its own dialog is tested with the kit, and devtools/portal-check.sh shows the
// whole of it with a live portal and its GTK back end on a real X server.
TEST(Privacy, ASessionThroughTheRealDialogsLeavesNothingInTheHomeButTheReport) {
  const struct {
    const char* desktop;
    std::vector<std::pair<std::string, std::string>> env;
  } desktops[] = {
      {"no desktop named", {}},
      {"a GNOME-like desktop asking for the portal's dialogs",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"QT_QPA_PLATFORMTHEME", "xdgdesktopportal"}}},
  };
  for (const auto& d : desktops) {
    SCOPED_TRACE(d.desktop);
    // A home of its own, empty, and the report chosen inside it: Qt's own file
    // dialog would keep the folders looked in, under the home's configuration folder.
    TempDir home, run;
    const fs::path message = fs::path(QUENDRY_TEST_FIXTURES) / MESSAGE;
    const fs::path report = home.path / "Documents" / "assessment.pdf";
    fs::create_directories(report.parent_path());
    fs::permissions(run.path, fs::perms::owner_all, fs::perm_options::replace);

    const std::string h = home.path.string();
    test_support::RunOptions options;
    options.env = {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/.config"}, {"XDG_CACHE_HOME", h + "/.cache"},
                   {"XDG_DATA_HOME", h + "/.local/share"}, {"XDG_STATE_HOME", h + "/.local/state"},
                   {"XDG_RUNTIME_DIR", run.path.string()}, {"QT_QPA_PLATFORM", "offscreen"},
                   // The leak checker of a sanitizer build is no part of the session.
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const auto& e : d.env) options.env.push_back(e);
    const test_support::Ran ran =
        test_support::run({PRIVACY_SESSION, message.string(), report.string(), "--real-dialogs"}, options);
    ASSERT_EQ(ran.status, 0) << "the session failed:\n" << ran.err;

    EXPECT_EQ(everything_under(home.path), (std::vector<std::string>{"Documents", "Documents/assessment.pdf"}));
  }
}

}  // namespace
