// phishing-scan as two processes: the broker, which reads the inputs and prints,
// and the sealed part, which parses and analyses them. The sealed part is tried
// from inside through phishing-scan-probe, a test build whose sealed part tries one
// thing a fault in the parser might try right after sealing, and which fails on
// inputs that carry a planted fault; the broker must report each such input by
// name and give every other input its result.
#include "tests/support/run.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using std::string;
using test_support::Ran;

namespace {

// A fresh folder per test, whose name has a space in it as users' folders do.
struct TempFolder : test_support::TempFolder {
  TempFolder() : test_support::TempFolder("scan sealed") {}
};

void write_file(const fs::path& p, const string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return string(std::istreambuf_iterator<char>(in), {});
}

std::set<string> names_in(const fs::path& folder) {
  std::set<string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Runs `program` with `args`, standard input from the file `input` or nothing.
Ran run(const char* program, std::vector<string> args, const std::optional<fs::path>& input = std::nullopt) {
  args.insert(args.begin(), program);
  return test_support::run(args, {.stdin_file = input ? input->string() : string(), .err_into_out = false, .env = {}});
}

const string MESSAGE =
    "From: Pay <a@paypal-login.xyz>\nSubject: Your account\n\nPlease read this message carefully.\n";

// The second line of --version: how this kernel sealed the sealed part.
string seal_line() {
  const Ran v = run(PHISHING_SCAN, {"--version"});
  const auto nl = v.out.find('\n');
  return nl == string::npos ? string() : v.out.substr(nl + 1, v.out.find('\n', nl + 1) - nl - 1);
}

// A listening TCP socket on 127.0.0.1 that a refused connect never reaches.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  bool was_reached() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1, port_ = 0;
};

std::vector<string> cat(std::vector<string> a, const std::vector<string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a sealed part that was killed at once for a call it made looks like.
const string KILLED_AT_START =
    "phishing-scan: the sealed process that reads messages could not be started: killed by signal " +
    std::to_string(SIGSYS);

}  // namespace

TEST(Sealed, ScanSaysHowItIsSealed) {
  const Ran v = run(PHISHING_SCAN, {"--version"});
  std::istringstream lines(v.out);
  std::vector<string> got;
  for (string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 3u) << v.out;
  // The third line owns up to the part that is not sealed, whatever the kernel.
  EXPECT_NE(got[2].find("is not sealed"), string::npos) << got[2];
  if (got[1].starts_with("not sealed: ")) GTEST_SKIP() << got[1];
  EXPECT_TRUE(got[1] == "sealed: seccomp" || got[1].starts_with("sealed: seccomp, landlock ABI ")) << got[1];
}

// On a kernel without seccomp every run says so before anything else on standard
// error, and --version says it too; the test build stands in for such a kernel.
TEST(Sealed, ScanWithoutTheSealSaysSoFirst) {
  TempFolder dir;
  const string good = (dir / "m.eml").string(), missing = (dir / "missing.eml").string();
  write_file(good, MESSAGE);
  const string line = "not sealed: as if this kernel had no seccomp";
  const string unreadable = "phishing-scan: cannot read " + missing + ": No such file or directory\n";
  struct Case {
    std::vector<string> args;
    string rest;  // what standard error holds after that line
  };
  for (const Case& c : {Case{{missing, good}, unreadable}, Case{{"--json", good, missing}, unreadable},
                        Case{{"--mbox", missing}, unreadable}, Case{{"--show-message", good}, ""}}) {
    const Ran r = run(PHISHING_SCAN_PROBE, cat({"--probe", "as-if-unsealed"}, c.args));
    EXPECT_EQ(r.err, "phishing-scan: " + line + "\n" + c.rest);
  }
  const Ran v = run(PHISHING_SCAN_PROBE, {"--probe", "as-if-unsealed", "--version"});
  EXPECT_NE(v.out.find("\n" + line + "\n"), string::npos) << v.out;
}

// The sealed part opens no file, not even to read, reaches no one and runs nothing;
// the broker reads the input for it and the analysis goes on.
TEST(Sealed, ScanRefusesToWriteConnectReadOrRunAProgramButAnalyses) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  const string input = (dir / "m.eml").string(), planted = (dir / "planted").string();
  write_file(input, MESSAGE);
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const string connect = "connect=" + std::to_string(listener.port());
  for (const string& probe : std::vector<string>{"create=" + planted, connect, "read=" + input, "read=/etc/hostname"}) {
    const Ran r = run(PHISHING_SCAN_PROBE, {"--probe", probe, "--json", input});
    if (r.err.starts_with(KILLED_AT_START)) continue;  // ended for trying: refused all the same
    EXPECT_EQ(r.status, 0) << probe << "\n" << r.err;
    EXPECT_NE(r.err.find("probe " + probe + ": refused at "), string::npos) << r.err;
    EXPECT_NE(r.out.find("\"verdict\":\"Suspicious\""), string::npos) << probe << ": " << r.out;
  }
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_FALSE(listener.was_reached());

  const Ran exec = run(PHISHING_SCAN_PROBE, {"--probe", "exec", input});
  EXPECT_EQ(exec.status, 1) << exec.err;
  EXPECT_TRUE(exec.err.starts_with(KILLED_AT_START)) << exec.err;
  EXPECT_EQ(exec.err.find("probe exec"), string::npos) << "execve returned: " << exec.err;
  EXPECT_TRUE(exec.out.empty()) << exec.out;
}

TEST(Sealed, ScanReadsFoldersAndStandardInputWithManyJobs) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  fs::create_directories(dir / "box" / "sub");
  for (int i = 0; i < 12; ++i)
    write_file(dir / "box" / (i % 2 ? "sub" : "") / ("m" + std::to_string(i) + ".eml"),
               MESSAGE + "Message number " + std::to_string(i) + " of the folder.\n");
  const std::vector<string> args = {"--json", (dir / "box").string(), "-"};
  write_file(dir / "stdin.eml", MESSAGE);
  const Ran one = run(PHISHING_SCAN, {"-j", "1", args[0], args[1], args[2]}, dir / "stdin.eml");
  const Ran many = run(PHISHING_SCAN, {"-j", "4", args[0], args[1], args[2]}, dir / "stdin.eml");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 13);
  EXPECT_EQ(many.out, one.out);
}

// Code inside the seal cannot change a file in the report's folder, however it
// tries; the report is written there by the broker, and nothing else is.
TEST(Sealed, ScanPdfChangesNoFileButItsReport) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  fs::create_directories(dir / "home");
  const string input = (dir / "m.eml").string(), report = (dir / "home" / "r.pdf").string();
  write_file(input, MESSAGE);
  const std::vector<std::pair<string, string>> kept = {
      {".bashrc", "alias ls='ls --color'\n"}, {"thesis.txt", "chapter one\n"}, {"notes", "keep me\n"}};
  for (const auto& [name, bytes] : kept) write_file(dir / "home" / name, bytes);
  write_file(report, "an older report");  // replaced, as saving does
  const string home = (dir / "home").string() + "/";
  const std::vector<string> probes = {"append=" + home + ".bashrc", "create=" + home + "evil.desktop",
                                      "rename=" + home + "notes", "unlink=" + home + "thesis.txt",
                                      "create=" + home + "r.pdf.tmp"};
  std::vector<string> args;
  for (const string& p : probes) args.insert(args.end(), {"--probe", p});
  args.insert(args.end(), {"--pdf", report, input});
  const Ran r = run(PHISHING_SCAN_PROBE, args);
  if (!r.err.starts_with(KILLED_AT_START)) {
    ASSERT_EQ(r.status, 0) << r.err;
    for (const string& p : probes) EXPECT_NE(r.err.find("probe " + p + ": refused at "), string::npos) << r.err;
    EXPECT_TRUE(read_file(report).starts_with("%PDF-")) << "the report was not written";
  }
  std::set<string> expected = {"r.pdf"};
  for (const auto& [name, bytes] : kept) {
    expected.insert(name);
    EXPECT_EQ(read_file(dir / "home" / name), bytes) << name;
  }
  EXPECT_EQ(names_in(dir / "home"), expected);

  // A report named through a link is saved over the file the link points to.
  fs::create_directories(dir / "linked");
  write_file(dir / "linked" / "real.pdf", "an older report");
  fs::create_symlink(dir / "linked" / "real.pdf", dir / "home" / "link.pdf");
  const Ran linked = run(PHISHING_SCAN, {"--pdf", (dir / "home" / "link.pdf").string(), input});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(read_file(dir / "linked" / "real.pdf").starts_with("%PDF-"));
  EXPECT_TRUE(fs::is_symlink(dir / "home" / "link.pdf"));
  EXPECT_EQ(names_in(dir / "linked"), std::set<string>{"real.pdf"}) << "a temporary file was left";
}

namespace {

// The threads of process `pid`.
std::vector<fs::path> tasks_of(pid_t pid) {
  std::vector<fs::path> tasks;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    tasks.push_back(it->path());
  return tasks;
}

}  // namespace

// Every thread of the sealed part is sealed, those it starts for its jobs as well
// as the one that took the seal; the broker is the one process that is not. They
// are looked at while the broker waits for standard input, which the test holds
// open.
TEST(Sealed, ScanSealsEveryThreadOfItsSealedPart) {
  TempFolder dir;
  if (const string line = seal_line(); line.starts_with("not sealed")) GTEST_SKIP() << line;
  fs::create_directories(dir / "box");
  for (int i = 0; i < 4; ++i) write_file(dir / "box" / ("m" + std::to_string(i) + ".eml"), MESSAGE);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const string folder = (dir / "box").string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char* const argv[] = {const_cast<char*>(PHISHING_SCAN), const_cast<char*>("-j"), const_cast<char*>("4"),
                          const_cast<char*>("-"), const_cast<char*>(folder.c_str()), nullptr};
    ::execv(PHISHING_SCAN, argv);
    ::_exit(121);
  }
  ::close(in[0]);
  // Waits until the sealed part runs a thread for each of the four jobs (and the
  // one that reads its input).
  pid_t part = 0;
  for (int tries = 0; tries < 2000 && (part == 0 || tasks_of(part).size() < 4); ++tries) {
    std::istringstream children(read_file(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(pid) /
                                          "children"));
    children >> part;
    if (part == 0 || tasks_of(part).size() < 4) ::usleep(5000);
  }
  ASSERT_GT(part, 0);
  const std::vector<fs::path> tasks = tasks_of(part);
  EXPECT_GE(tasks.size(), 4u);
  for (const fs::path& task : tasks) {
    const string status = read_file(task / "status");
    EXPECT_NE(status.find("\nSeccomp:\t2\n"), string::npos) << task;
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), string::npos) << task;
  }
  EXPECT_NE(read_file(fs::path("/proc") / std::to_string(pid) / "status").find("\nSeccomp:\t0\n"), string::npos)
      << "the broker is said to be unsealed";
  EXPECT_EQ(::write(in[1], MESSAGE.data(), MESSAGE.size()), static_cast<ssize_t>(MESSAGE.size()));
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --- one hostile input costs its own result only ----------------------------------

namespace {

const string PLANT = "QUENDRY-TEST-FAULT:";

// What the broker says of an input whose planted `fault` ended its analysis.
string failure_of(const string& shown, const string& fault) {
  string why;
  if (fault == "segfault") why = "it made the sealed analyser fail (killed by signal 11 (Segmentation fault))";
  if (fault == "abort") why = "it made the sealed analyser fail (killed by signal 6 (Aborted))";
  if (fault == "hang") why = "it took too long and was stopped after 1 s";
  if (fault == "hog") why = "it needs more memory than the sealed analyser may use";
  if (fault == "garble") why = "it made the sealed analyser misbehave";
  return "phishing-scan: cannot analyse " + shown + ": " + why + "\n";
}

// The time limit the tests give each input: short, so that a hang ends soon, and
// far above what the messages here take.
const std::vector<string> QUICK = {"--time-limit-ms", "300"};

}  // namespace

// Each kind of fault, with one job and several, among inputs of every kind:
// the hostile inputs are named on standard error in their places, every other
// result is what a run without them prints, and the run ends with status 2.
TEST(ScanIsolation, AHostileInputCostsOnlyItsOwnResult) {
  TempFolder dir;
  std::vector<string> innocent, all;
  for (int i = 0; i < 40; ++i) {
    const string name = (dir / ("m" + std::to_string(i) + ".eml")).string();
    write_file(name, "From: n" + std::to_string(i) + "@bank-secure.top\nSubject: " + std::to_string(i) +
                         "\n\nVerify your account now.\n");
    innocent.push_back(name);
  }
  // Sanitizer builds run the sealed part without a memory limit: there a hog is only slow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::vector<string> faults = {"segfault", "abort", "hang", "garble"};
#else
  const std::vector<string> faults = {"segfault", "abort", "hang", "hog", "garble"};
#endif
  for (const string& fault : faults) {
    for (const string jobs : {"1", "4"}) {
      // Hostile inputs first, in the middle (twice in a row) and last.
      all = innocent;
      std::vector<string> hostile;
      for (const std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{18}, all.size()}) {
        const string name = (dir / ("hostile" + std::to_string(at) + ".eml")).string();
        write_file(name, MESSAGE + PLANT + fault + "\n");
        all.insert(all.begin() + static_cast<long>(std::min(at + hostile.size(), all.size())), name);
        hostile.push_back(name);
      }
      const string label = fault + " -j " + jobs;
      const Ran clean = run(PHISHING_SCAN_PROBE, cat({"--json", "-j", jobs}, innocent));
      const Ran r = run(PHISHING_SCAN_PROBE, cat(cat(QUICK, {"--json", "-j", jobs}), all));
      ASSERT_EQ(clean.status, 0) << clean.err;
      EXPECT_EQ(r.status, 2) << label << "\n" << r.err;
      EXPECT_EQ(r.out, clean.out) << label;
      string expected_err;
      for (const string& h : hostile) expected_err += failure_of(h, fault);
      EXPECT_EQ(r.err, expected_err) << label;
    }
  }
}

// A part that answers an input before it could have read it (the input after
// the hostile one, large enough to be still on its way into the pipe) is taken
// for a liar; the broker keeps that input's bytes until they are written, and
// the input is then analysed as usual.
TEST(ScanIsolation, AnAnswerToAnInputNotYetReadIsALie) {
  TempFolder dir;
  const string hostile = (dir / "a.eml").string(), large = (dir / "b.eml").string();
  write_file(hostile, MESSAGE + PLANT + "forestall\n");
  string body;
  while (body.size() < (std::size_t{32} << 20)) body += "Nothing to see in this line of a long letter.\n";
  write_file(large, "From: n@example.org\nSubject: long\n\n" + body);
  // Named twice, so that its line names the file as a run of several inputs does.
  const Ran clean = run(PHISHING_SCAN_PROBE, {"--json", "-j", "1", large, large});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const Ran r = run(PHISHING_SCAN_PROBE, {"--json", "-j", "1", hostile, large});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, clean.out.substr(0, clean.out.find('\n') + 1));
  EXPECT_EQ(r.err, failure_of(hostile, "garble"));
}

// With many inputs waiting on every lane of the sealed part, a crash is still put
// on the input that caused it, also deep in a lane; and with more jobs than the
// part has lanes. The folder's sorted order puts the hostile files among the
// others.
TEST(ScanIsolation, AHostileInputAmongManyInWorkIsFound) {
  TempFolder dir;
  const fs::path box = dir / "box";
  fs::create_directories(box);
  char name[32];
  for (int i = 0; i < 150; ++i) {
    std::snprintf(name, sizeof name, "m%03d.eml", i);
    write_file(box / name, "From: n" + std::to_string(i) + "@bank-secure.top\nSubject: " + std::to_string(i) +
                               "\n\nVerify your account now.\n");
  }
  const Ran clean = run(PHISHING_SCAN_PROBE, {"--json", "-j", "4", box.string()});
  ASSERT_EQ(clean.status, 0) << clean.err;
  string expected_err;
  for (const int at : {0, 40, 41, 97, 149}) {
    std::snprintf(name, sizeof name, "m%03dx.eml", at);
    write_file(box / name, MESSAGE + PLANT + "segfault\n");
    expected_err += failure_of((box / name).string(), "segfault");
  }
  for (const string jobs : {"4", "16", "100"}) {
    const Ran r = run(PHISHING_SCAN_PROBE, cat(QUICK, {"--json", "-j", jobs, box.string()}));
    EXPECT_EQ(r.status, 2) << jobs << "\n" << r.err;
    EXPECT_EQ(r.out, clean.out) << jobs;
    EXPECT_EQ(r.err, expected_err) << jobs;
  }
}

// In a mailbox the hostile message is named by its number, and the messages after
// it are still analysed.
TEST(ScanIsolation, AHostileMessageCostsOnlyItsOwnResult) {
  TempFolder dir;
  string box, clean_box;
  for (int i = 1; i <= 9; ++i) {
    const string message = "From: n" + std::to_string(i) + "@bank-secure.top\nSubject: " + std::to_string(i) +
                           "\n\nVerify your account now.\n";
    const string separator = "From x@example.org Mon Jan  1 00:00:0" + std::to_string(i) + " 2024\n";
    box += separator + message + (i % 4 == 2 ? PLANT + "segfault\n" : "") + "\n";
    clean_box += separator + message + "\n";
  }
  const fs::path path = dir / "in.mbox";
  for (const string jobs : {"1", "4"}) {
    write_file(path, clean_box);
    const Ran clean = run(PHISHING_SCAN_PROBE, {"--json", "--mbox", "-j", jobs, path.string()});
    write_file(path, box);
    const Ran r = run(PHISHING_SCAN_PROBE, {"--json", "--mbox", "-j", jobs, path.string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, failure_of(path.string() + ", message 2", "segfault") +
                         failure_of(path.string() + ", message 6", "segfault"))
        << jobs;
    // The clean run's lines but those of messages 2 and 6.
    std::istringstream lines(clean.out);
    string expected;
    int n = 0;
    for (string line; std::getline(lines, line);)
      if (++n != 2 && n != 6) expected += line + "\n";
    EXPECT_EQ(r.out, expected) << jobs;
  }
}

// Standard input is read once; a fault in it is named as standard input, and a
// readable summary keeps its empty lines between results.
TEST(ScanIsolation, AHostileStandardInputIsNamedAsSuch) {
  TempFolder dir;
  const string a = (dir / "a.eml").string(), b = (dir / "b.eml").string();
  write_file(a, MESSAGE);
  write_file(b, MESSAGE);
  write_file(dir / "stdin.eml", MESSAGE + PLANT + "abort\n");
  const Ran r = run(PHISHING_SCAN_PROBE, {a, "-", b}, dir / "stdin.eml");
  const Ran clean = run(PHISHING_SCAN_PROBE, {a, b});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, failure_of("<stdin>", "abort"));
  EXPECT_EQ(r.out, clean.out);
}
