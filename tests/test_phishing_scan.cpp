// Runs the real phishing-scan binary and checks its output and exit status.
#include "tests/support/msg_writer.hpp"
#include "tests/support/run.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using std::string;

namespace {

using Outcome = test_support::Ran;

class PhishingScan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("phishing-scan-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  string file(const string& name, const string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // Runs phishing-scan with `args`, each one argument as given, and standard input
  // read from `input` (nothing when empty).
  Outcome run(std::vector<string> args, const string& input = {}) {
    args.insert(args.begin(), PHISHING_SCAN);
    test_support::RunOptions options;
    options.stdin_file = input;
    return test_support::run(args, options);
  }

  fs::path dir_;
};

// The arguments of `parts`, one after another.
std::vector<string> cat(std::initializer_list<std::vector<string>> parts) {
  std::vector<string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const string MESSAGE =
    "From: Pay <a@paypal-login.xyz>\nSubject: Your account\n\nPlease read this message carefully.\n";

}  // namespace

TEST_F(PhishingScan, JsonHasTheEightFieldsInOrder) {
  const Outcome r = run({"--json", file("m.eml", MESSAGE)});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  const ordered_json j = ordered_json::parse(r.out);
  std::vector<string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<string>{"verdict", "advice", "from", "subject", "from_domain",
                                       "headers_present", "findings", "counts"}));
  EXPECT_EQ(j["from"], "Pay <a@paypal-login.xyz>");
  EXPECT_EQ(j["from_domain"], "paypal-login.xyz");
  EXPECT_EQ(j["headers_present"], true);
  std::vector<string> sevs;
  for (const auto& [k, v] : j["counts"].items()) sevs.push_back(k);
  EXPECT_EQ(sevs, (std::vector<string>{"critical", "high", "medium", "low", "info", "good"}));
  bool saw_null_evidence = false;
  for (const auto& f : j["findings"]) {
    std::vector<string> fk;
    for (const auto& [k, v] : f.items()) fk.push_back(k);
    EXPECT_EQ(fk, (std::vector<string>{"sev", "title", "detail", "evidence"}));
    saw_null_evidence |= f["evidence"].is_null();
  }
  EXPECT_TRUE(saw_null_evidence);  // the missing Authentication-Results note has none
}

TEST_F(PhishingScan, SeveralInputsGiveOneLineEachWithTheFile) {
  const string a = file("a.eml", MESSAGE);
  const string b = file("b.eml", "Just some prose without any headers at all.");
  const Outcome r = run({"--json", a, "-"}, b);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  string line;
  std::vector<ordered_json> objs;
  while (std::getline(lines, line)) objs.push_back(ordered_json::parse(line));
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0]["file"], a);
  EXPECT_EQ(objs[1]["file"], "-");
  EXPECT_TRUE(objs[1]["from_domain"].is_null());
  EXPECT_EQ(objs[1]["headers_present"], false);
  EXPECT_EQ(objs[1].size(), 9u);
}

TEST_F(PhishingScan, ExitStatusAndMessages) {
  const string shortf = file("short.eml", "  too short \n");
  Outcome r = run({shortf});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Paste the email \u2014 headers too, if you can get them.\n");
  EXPECT_TRUE(r.out.empty());

  const string missing = (dir_ / "no-such.eml").string();
  r = run({missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(missing), string::npos) << r.err;

  // An unreadable input outranks a rejected one; the good one is still printed.
  r = run({"--json", shortf, missing, file("ok.eml", MESSAGE)});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

  const std::vector<string> usages[] = {{}, {"--json"}, {"--bogus", "x.eml"}, {"-j", "0", "x.eml"},
                                        {"-j", "x", "x.eml"}, {"-j"}};
  for (const auto& usage : usages) {
    r = run(usage);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(usage);
    EXPECT_NE(r.err.find("usage:"), string::npos) << ::testing::PrintToString(usage);
  }
}

TEST_F(PhishingScan, InvalidUtf8IsReplaced) {
  const Outcome r = run({"--json", file("bad.eml", "Subject: caf\xe9 \xff\xfe notice\n\nSome body text here.")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ordered_json::parse(r.out)["subject"], "caf\uFFFD \uFFFD\uFFFD notice");

  // One U+FFFD for each maximal ill-formed subpart: a sequence cut short counts once,
  // a byte that cannot continue it (or begin anything) once of its own.
  const std::pair<string, string> cases[] = {
      {"\xe2\x82x", "\uFFFDx"},                     // three-byte sequence cut short
      {"\xf0\x9f\x98x", "\uFFFDx"},                 // four-byte sequence cut short
      {"\xf0\x9f\x98\x80", "\U0001F600"},          // whole: kept
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},       // a surrogate is never a prefix
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},       // nor an overlong form
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // nor beyond U+10FFFF
      {"\xc3", "\uFFFD"},                           // cut short by the end of the line
      {"\x80\xbf", "\uFFFD\uFFFD"},
  };
  for (const auto& [bytes, shown] : cases) {
    const Outcome c = run({"--json", file("cut.eml", "Subject: <" + bytes + ">\n\nSome body text here.")});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(ordered_json::parse(c.out)["subject"], "<" + shown + ">") << shown;
  }

  // A byte-order mark before the first header line does not hide the headers.
  const Outcome b = run({"--json", file("bom.eml", "\xEF\xBB\xBF" + MESSAGE)});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(ordered_json::parse(b.out)["subject"], "Your account");
}

// The JSON writer escapes only what it must, as the JSON library does: each line is
// exactly the library's own writing of what it reads back. File names and subjects
// mix quotes, backslashes, control characters, text outside ASCII and plain runs
// long enough for the writer's fast scan.
TEST_F(PhishingScan, JsonStringsAreWrittenAsTheLibraryWritesThem) {
  const string pieces[] = {"\"", "\\", "\x01", "\x08", "\x0c", "\t", "\x1b", "\x1f", "\x7f",
                           "caf\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80", "plain-text-run-of-twenty",
                           "ab", string(40, 'x')};
  std::mt19937 random(5);
  const auto draw = [&] {
    string s;
    for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n) s += pieces[random() % std::size(pieces)];
    return s;
  };
  std::vector<string> names;
  std::vector<string> args = {"--json"};
  for (int i = 0; i < 30; ++i) {
    names.push_back(file(std::to_string(i) + draw(), "From: a@example.com\nSubject: " + draw() +
                                                         "\n\nPlease read this message carefully.\n"));
    args.push_back(names.back());
  }
  const Outcome r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::size_t i = 0;
  for (string line; std::getline(lines, line); ++i) {
    const ordered_json j = ordered_json::parse(line);
    EXPECT_EQ(j.dump(), line);
    ASSERT_LT(i, names.size());
    EXPECT_EQ(j["file"], names[i]);
  }
  EXPECT_EQ(i, names.size());
}

// Each argument reaches the program as one argument, byte for byte, whatever a
// shell would have made of it: the folder and the names hold spaces, quotes,
// expansions, a glob and letters outside ASCII.
TEST_F(PhishingScan, FileNamesReachTheProgramAsWritten) {
  fs::create_directories(dir_ / "a folder \u00f1");
  const string names[] = {"two  spaces.eml", "it's.eml", "say \"hi\".eml", "$(false) $HOME.eml", "*.eml",
                          "back\\slash;&|.eml", "caf\u00e9 \u2014 \U0001F600.eml"};
  std::vector<string> paths;
  for (const string& name : names) paths.push_back(file("a folder \u00f1/" + name, MESSAGE));
  const Outcome r = run(cat({{"--json"}, paths}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<string> files;
  for (string line; std::getline(lines, line);) files.push_back(ordered_json::parse(line)["file"]);
  EXPECT_EQ(files, paths);
  // And a file so named as standard input.
  EXPECT_EQ(ordered_json::parse(run({"--json", "-"}, paths[3]).out)["subject"], "Your account");
}

TEST_F(PhishingScan, ReadableSummary) {
  const Outcome r = run({file("m.eml", MESSAGE)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<string> got;
  for (string line; std::getline(lines, line);) got.push_back(line);
  // The verdict, the advice, then one line per finding in severity order, and nothing else.
  const std::vector<string> expected = {
      "Suspicious",
      "Treat this as hostile until proven otherwise. Do not use any link in it \u2014 if you have "
      "an account with the sender, go there by typing the address yourself and check whether "
      "anything is actually waiting.",
      "  HIGH      Sender domain imitates paypal  [paypal-login.xyz]",
      "  MEDIUM    Sender is on a high-abuse top-level domain  [paypal-login.xyz]",
      "  INFO      No Authentication-Results header",
  };
  EXPECT_EQ(got, expected) << r.out;
}

TEST_F(PhishingScan, PdfWritesTheReportOfTheOneInput) {
  const string out = (dir_ / "report.pdf").string();
  Outcome r = run({"--json", "--pdf", out, file("m.eml", MESSAGE)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ordered_json::parse(r.out)["verdict"], "Suspicious");
  EXPECT_EQ(test_support::run({"qpdf", "--check", out}).status, 0);
  std::ifstream in(out, std::ios::binary);
  const string pdf((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(pdf.find("(Sender domain imitates paypal) Tj"), string::npos);

  r = run({"--pdf", (dir_ / "no-such-folder" / "r.pdf").string(), file("m2.eml", MESSAGE)});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("could not save: "), string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), string::npos) << r.err;

  const std::vector<string> usages[] = {{"--pdf"}, {"--pdf", "out.pdf", "a.eml", "b.eml"}};
  for (const auto& usage : usages) {
    r = run(usage);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(usage);
    EXPECT_NE(r.err.find("usage:"), string::npos) << ::testing::PrintToString(usage);
  }
}

TEST_F(PhishingScan, HelpAndVersion) {
  const std::vector<string> helps[] = {{"-h"}, {"--help"}, {"--json", "--help", "x.eml"}};
  for (const auto& help : helps) {
    const Outcome r = run(help);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(help);
    EXPECT_TRUE(r.out.starts_with("usage: phishing-scan")) << r.out;
    EXPECT_NE(r.out.find("--mbox"), string::npos);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  const Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  // The second line says how this kernel sealed the part that parses messages, the
  // third that the broker is not sealed (tested with the seal).
  EXPECT_TRUE(v.out.starts_with("phishing-scan " QUENDRY_VERSION "\nsealed: seccomp") ||
              v.out.starts_with("phishing-scan " QUENDRY_VERSION "\nnot sealed: "))
      << v.out;
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 3) << v.out;
}

// Inputs of every kind at once: results, messages and the exit status come out in
// input order, the same with one thread as with many.
TEST_F(PhishingScan, ParallelRunsPrintAsOneThreadDoes) {
  std::vector<string> names;
  for (int i = 0; i < 40; ++i) {
    const string body = i % 7 == 3 ? "short" : "From: n" + std::to_string(i) + "@bank-secure.top\nSubject: " +
                                                   std::to_string(i) + "\n\nVerify your account now.\n";
    names.push_back(file("m" + std::to_string(i) + ".eml", body));
  }
  names.insert(names.begin() + 20, (dir_ / "missing.eml").string());
  const std::vector<string> modes[] = {{"--json"}, {}};
  const std::vector<string> job_counts[] = {{"-j", "2"}, {"-j8"}, {"--jobs=16"}, {}};
  for (const auto& mode : modes) {
    const Outcome one = run(cat({mode, {"-j", "1"}, names}));
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 7) << one.err;
    for (const auto& jobs : job_counts) {
      const Outcome many = run(cat({mode, jobs, names}));
      EXPECT_EQ(many.out, one.out) << ::testing::PrintToString(jobs);
      EXPECT_EQ(many.err, one.err) << ::testing::PrintToString(jobs);
      EXPECT_EQ(many.status, one.status) << ::testing::PrintToString(jobs);
    }
  }
}

TEST_F(PhishingScan, FolderIsWalkedInSortedPathOrder) {
  fs::create_directories(dir_ / "box" / "b" / "deeper");
  fs::create_directories(dir_ / "box" / "a");
  file("box/b/deeper/z.eml", MESSAGE);
  file("box/a/x.eml", MESSAGE);
  file("box/c.eml", MESSAGE);
  file("box/a-1.eml", MESSAGE);
  file("box/b.eml", MESSAGE);  // before the files in folder b, whose paths go on with '/'
  const Outcome r = run({"--json", (dir_ / "box").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<string> files;
  for (string line; std::getline(lines, line);) files.push_back(ordered_json::parse(line)["file"]);
  const string box = (dir_ / "box").string();
  EXPECT_EQ(files, (std::vector<string>{box + "/a-1.eml", box + "/a/x.eml", box + "/b.eml",
                                        box + "/b/deeper/z.eml", box + "/c.eml"}));

  const Outcome summary = run({(dir_ / "box" / "a").string()});
  EXPECT_TRUE(summary.out.starts_with("==> " + (dir_ / "box" / "a" / "x.eml").string() + " <==\n"))
      << summary.out;
}

// Whether a named input is a folder is found only when it is read, on whichever
// thread reads it; its files still come out in its place, in sorted order, and an
// empty folder that comes first leaves the next result first.
TEST_F(PhishingScan, FoldersAmongFilesKeepTheirPlace) {
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "one" / "sub");
  fs::create_directories(dir_ / "two");
  const string e = (dir_ / "empty").string(), one = (dir_ / "one").string(), two = (dir_ / "two").string();
  const string a = file("a.eml", MESSAGE), b = file("b.eml", "short");
  const string one_x = file("one/x.eml", MESSAGE), one_sub_y = file("one/sub/y.eml", MESSAGE);
  const string two_z = file("two/z.eml", MESSAGE);
  const string missing = (dir_ / "missing.eml").string();
  struct Case {
    std::vector<string> inputs, files;  // named inputs; the files of the JSON lines, in order
  };
  const Case cases[] = {
      {{e, a, one, b, two}, {a, one_sub_y, one_x, two_z}},
      {{one, missing, e, two, a}, {one_sub_y, one_x, two_z, a}},
      {{two, two, a}, {two_z, two_z, a}},
  };
  const std::vector<string> modes[] = {{"--json"}, {}};
  for (const Case& c : cases) {
    const string args = ::testing::PrintToString(c.inputs);
    const Outcome json = run(cat({{"--json", "-j", "8"}, c.inputs}));
    std::istringstream lines(json.out);
    std::vector<string> files;
    for (string line; std::getline(lines, line);) files.push_back(ordered_json::parse(line)["file"]);
    EXPECT_EQ(files, c.files) << args;
    for (const auto& mode : modes) {
      const Outcome one_job = run(cat({mode, {"-j", "1"}, c.inputs}));
      for (const char* jobs : {"2", "8"}) {
        const Outcome many = run(cat({mode, {"-j", jobs}, c.inputs}));
        EXPECT_EQ(many.out, one_job.out) << jobs << args;
        EXPECT_EQ(many.err, one_job.err) << jobs << args;
        EXPECT_EQ(many.status, one_job.status) << jobs << args;
      }
    }
    const Outcome summary = run(cat({{"-j", "8"}, c.inputs}));
    EXPECT_TRUE(summary.out.starts_with("==> " + c.files[0] + " <==\n")) << summary.out;
  }
}

TEST_F(PhishingScan, MboxGivesOneResultPerMessage) {
  const string box = file("in.mbox",
                          "From alice@example.com Mon Jan  1 00:00:00 2024\n" + MESSAGE +
                              "\n"
                              "From bob@example.com Mon Jan  1 00:00:01 2024\n"
                              "From: Bob <bob@example.com>\nSubject: Lunch\n\n"
                              ">From the kitchen: soup today, see you there.\n"
                              "\n"
                              "From carol@example.com Mon Jan  1 00:00:02 2024\nshort\n");
  const Outcome r = run({"--json", "--mbox", box});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, box + ", message 3: Paste the email \u2014 headers too, if you can get them.\n");
  std::istringstream lines(r.out);
  std::vector<ordered_json> objs;
  for (string line; std::getline(lines, line);) objs.push_back(ordered_json::parse(line));
  ASSERT_EQ(objs.size(), 2u);
  for (std::size_t i = 0; i < objs.size(); ++i) {
    auto it = objs[i].items().begin();
    EXPECT_EQ(it.key(), "file");
    EXPECT_EQ(it.value(), box);
    ++it;
    EXPECT_EQ(it.key(), "message");
    EXPECT_EQ(it.value(), i + 1);
  }
  EXPECT_EQ(objs[0]["subject"], "Your account");
  EXPECT_EQ(objs[1]["from"], "Bob <bob@example.com>");

  const Outcome summary = run({"--mbox", box});
  EXPECT_NE(summary.out.find("==> " + box + ", message 2 <==\nNothing obviously wrong\n"), string::npos)
      << summary.out;
}

// An Outlook file is read by its content, wherever it stands: named, in a folder,
// on standard input; a damaged one is an input that cannot be read.
TEST_F(PhishingScan, OutlookFilesAreReadByTheirContent) {
  msg_writer::Node m;
  m.unicode(0x0037, "Invoice").unicode(0x0C1A, "Billing").unicode(0x0C1F, "billing@paypal-login.xyz");
  m.unicode(0x1000, "Please open the attached invoice today.\r\n");
  msg_writer::Node a;
  a.unicode(0x3707, "invoice.pdf.exe").integer(0x3705, 1);
  m.attachments = {a};
  const string msg = msg_writer::write(m);
  fs::create_directories(dir_ / "saved");
  const string named = file("saved/invoice.txt", msg);  // the name does not matter
  const Outcome r = run({"--json", named});
  ASSERT_EQ(r.status, 0) << r.err;
  const ordered_json j = ordered_json::parse(r.out);
  EXPECT_EQ(j["from"], "Billing <billing@paypal-login.xyz>");
  EXPECT_EQ(j["findings"][0]["title"], "Executable attachment: invoice.pdf.exe");

  EXPECT_EQ(run({"--json", "-"}, named).out, r.out);
  const Outcome walked = run({"--json", (dir_ / "saved").string()});
  EXPECT_EQ(ordered_json::parse(walked.out)["file"], named);

  const Outcome damaged = run({file("cut.msg", msg.substr(0, msg.size() / 2))});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_TRUE(damaged.err.starts_with("phishing-scan: cannot read " + (dir_ / "cut.msg").string() +
                                      ": damaged Outlook message"))
      << damaged.err;
}

TEST_F(PhishingScan, MailboxFromStandardInput) {
  const string box = file("in.mbox", "From a@example.org Mon Jan  1 00:00:00 2024\n" + MESSAGE +
                                         "\nFrom b@example.org Mon Jan  1 00:00:01 2024\n" + MESSAGE);
  const Outcome r = run({"--json", "--mbox", "-"}, box);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<ordered_json> objs;
  for (string line; std::getline(lines, line);) objs.push_back(ordered_json::parse(line));
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[1]["file"], "-");
  EXPECT_EQ(objs[1]["message"], 2);
  EXPECT_EQ(objs[1]["subject"], "Your account");
}

TEST_F(PhishingScan, WhatIsNoMessageIsUnreadable) {
  string picture = string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (unsigned x = 1; picture.size() < 4096; x = x * 1103515245 + 12345) picture += static_cast<char>(x >> 16);
  const string png = file("picture.eml", picture), empty = file("empty.eml", "");
  const string fifo = (dir_ / "pipe.eml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<string, string> cases[] = {
      {png, "not a message: binary data, such as a picture or an archive"},
      {empty, "not a message: the file is empty"},
      {fifo, "a named pipe, not a file"},
  };
  for (const auto& [path, why] : cases) {
    const Outcome r = run({"--json", path});
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, "phishing-scan: cannot read " + path + ": " + why + "\n");
  }
}

// --show-message writes exactly what the analysis reads: judged again as a text
// file, it gives the same result.
TEST_F(PhishingScan, ShowMessageWritesWhatIsJudged) {
  msg_writer::Node m;
  m.unicode(0x007D, "From: \"PayPal\" <service@paypa1-secure.top>\r\nSubject: On hold\r\nContent-Type: text/plain\r\n\r\n")
      .unicode(0x0037, "On hold")
      .unicode(0x1000, "Verify your account within 24 hours at http://198.51.100.7/login or it will be suspended.\r\n");
  msg_writer::Node a;
  a.unicode(0x3001, "invoice.exe").integer(0x3705, 1);
  m.attachments = {a};
  const string msg = file("held.msg", msg_writer::write(m));
  const Outcome shown = run({"--show-message", msg});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(shown.err.empty()) << shown.err;
  EXPECT_NE(shown.out.find("Subject: On hold\r\n"), string::npos) << shown.out;
  EXPECT_EQ(run({"--json", file("shown.eml", shown.out)}).out, run({"--json", msg}).out);

  const string bad_utf8 = file("latin1.eml", MESSAGE + "Caf\xe9\n");
  EXPECT_EQ(run({"--show-message", bad_utf8}).out, MESSAGE + "Caf\uFFFD\n");

  // A mailbox comes out as a mailbox that reads back to the same messages.
  const string box = file("in.mbox", "From a@example.org Mon Jan  1 00:00:00 2024\n" + MESSAGE +
                                         ">From the start\nFrom the middle\n\nFrom b@example.org Mon Jan  1 00:00:01 2024\n" +
                                         MESSAGE);
  const Outcome mailbox = run({"--show-message", "--mbox", box});
  ASSERT_EQ(mailbox.status, 0) << mailbox.err;
  const string again = file("again.mbox", mailbox.out);
  EXPECT_EQ(run({"--show-message", "--mbox", again}).out, mailbox.out);
  const auto results = [&](const string& path) {
    string out = run({"--json", "--mbox", path}).out;
    for (std::size_t at; (at = out.find(path)) != string::npos;) out.replace(at, path.size(), "BOX");
    return out;
  };
  EXPECT_EQ(results(again), results(box));

  for (const std::vector<string>& args : {std::vector<string>{"--show-message", msg, bad_utf8},
                                          {"--show-message", "--json", msg}, {"--show-message", dir_.string()}}) {
    const Outcome usage = run(args);
    EXPECT_EQ(usage.status, 2) << args.back();
    EXPECT_NE(usage.err.find("--show-message takes exactly one input file"), string::npos) << usage.err;
  }
  const Outcome damaged = run({"--show-message", file("cut.msg", msg_writer::write(m).substr(0, 1500))});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_TRUE(damaged.out.empty());
  EXPECT_NE(damaged.err.find("damaged Outlook message"), string::npos) << damaged.err;
}
