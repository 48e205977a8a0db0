// The window's worker without the window: what goes over the pipes, how a large
// message is folded for the box, that the worker's answers equal the analysis in
// this process, and, from inside the worker, that its seal holds. This program is
// its own worker (main hands over when started as one), built with the test hooks.
#include "_entry_phishing/fold.hpp"
#include "_entry_phishing/worker_link.hpp"
#include "_entry_phishing/worker_main.hpp"
#include "_entry_phishing/worker_protocol.hpp"
#include "quenbase/msgfile.hpp"
#include "quenbase/phishing.hpp"
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace worker = entry_phishing::worker;
using quenbase::phishing::AnalysisResult;
using quenbase::phishing::F;

// Everything of a result that the window shows or saves, as one comparable text.
std::string spelled(const AnalysisResult& r) {
  // An absent sender domain or evidence is spelled "-", so it differs from one that is present but
  // empty. The counts follow on one last line, such as "critical=1 high=0 ", in the order the
  // container gives them.
  std::string out = r.verdict + "|" + r.advice + "|" + r.from + "|" + r.subject + "|" + r.from_domain.value_or("-") +
                    "|" + (r.headers_present ? "h" : "-") + "\n";
  for (const auto& f : r.findings) out += f.sev + "|" + f.title + "|" + f.detail + "|" + f.evidence.value_or("-") + "\n";
  for (const auto& [sev, n] : r.counts) out += sev + "=" + std::to_string(n) + " ";
  return out;
}

// A result as the engine makes them: findings in severity order, the verdict they
// make, their counts.
AnalysisResult result_of(std::vector<quenbase::phishing::Finding> findings) {
  AnalysisResult r;
  std::tie(r.verdict, r.advice) = quenbase::phishing::_verdict(findings);
  for (const std::string_view sev : quenbase::phishing::SEVERITIES)
    r.counts.emplace_back(std::string(sev), static_cast<int>(std::count_if(
                                                findings.begin(), findings.end(),
                                                [&](const quenbase::phishing::Finding& f) { return f.sev == sev; })));
  r.findings = std::move(findings);
  return r;
}

AnalysisResult sample_result() {
  auto carried = F("high", "t3", "d3", "e3");
  carried.where = "statement.pdf";
  AnalysisResult r = result_of({F("critical", "t1", "d1", "e1"), carried, F("good", "t2", "d2", std::nullopt)});
  r.from = "Bank <a@b.example>";
  r.subject = std::string("with a NUL \0 inside", 19);
  r.from_domain = "b.example";
  r.headers_present = true;
  return r;
}

// What a reply of each kind answers, for decoding it alone.
worker::Asked asked_for(const worker::Reply& reply) {
  using What = worker::Asked::What;
  const std::uint64_t big = std::uint64_t{1} << 20;
  return std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, worker::Hello>) return worker::Asked{What::greeting, 0, 0};
        else if constexpr (std::is_same_v<T, worker::OpenReply> || std::is_same_v<T, worker::OpenFailed>)
          return worker::Asked{What::open, big, 0};
        else if constexpr (std::is_same_v<T, worker::ProbeReply>) return worker::Asked{What::probe, 0, 0};
        else return worker::Asked{What::analyse, big, 0};
      },
      reply);
}

worker::Reply decoded(const std::string& body, const worker::Reply& like) {
  return worker::decode_reply(std::string(body), asked_for(like));
}

// The body of a frame, as the other side reads it.
std::string body_of(const worker::Frame& frame) { return frame.head.substr(8) + std::string(frame.tail); }

TEST(WorkerProtocol, EveryMessageComesBackAsItWasSent) {
  const std::vector<worker::Request> requests = {
      worker::OpenRequest{std::string("\xD0\xCF\x11\xE0 bytes\0and more", 20)},
      worker::OpenRequest{""},
      worker::OpenRequest{.bytes = "From a@b Mon\n", .message = 7},  // the eighth message of a mailbox
      worker::AnalyseRequest{"From: a@b\n\nbody"},
      worker::ProbeRequest{.folder = "/tmp/a folder", .port = 65535},
      worker::ExecProbeRequest{},
      worker::ArmRequest{worker::Fault::hog, ""},
      worker::ArmRequest{worker::Fault::lie, "said"},
  };
  for (const auto& request : requests) {
    const worker::Frame frame = worker::encode(request);
    const worker::Request back = worker::decode_request(body_of(frame));
    EXPECT_EQ(back.index(), request.index());
    EXPECT_EQ(body_of(worker::encode(back)), body_of(frame));
  }
  const std::vector<worker::Reply> replies = {
      worker::Hello{{.seccomp = true, .landlock_abi = 4, .reason = ""}},
      worker::OpenReply{.format = quenbase::msgfile::Format::mbox,
                        .messages = 3,
                        .shown = "folded",
                        .text = std::string(entry_phishing::SHOWN_BYTES + 1, 'x')},
      worker::OpenReply{.format = quenbase::msgfile::Format::outlook, .messages = 1, .shown = {}, .text = ""},
      worker::OpenFailed{"truncated Outlook message"},
      worker::AnalyseReply{sample_result()},
      worker::AnalyseReply{result_of({})},
      worker::Rejected{"too short"},
      worker::Failed{"broke"},
      worker::OutOfMemory{},
      worker::ProbeReply{{"a", "", "b"}},
      worker::Progress{12345},
  };
  for (const auto& reply : replies) {
    const worker::Frame frame = worker::encode(reply);
    const worker::Reply back = decoded(body_of(frame), reply);
    EXPECT_EQ(back.index(), reply.index());
    EXPECT_EQ(body_of(worker::encode(back)), body_of(frame));
  }
  const auto back = decoded(body_of(worker::encode(worker::Reply{worker::AnalyseReply{sample_result()}})), replies[4]);
  EXPECT_EQ(std::get<worker::AnalyseReply>(back).result.findings, sample_result().findings);
  EXPECT_EQ(spelled(std::get<worker::AnalyseReply>(back).result), spelled(sample_result()));
  const auto opened = std::get<worker::OpenReply>(decoded(body_of(worker::encode(replies[1])), replies[1]));
  EXPECT_EQ(opened.messages, 3u);
  EXPECT_EQ(opened.shown, "folded");
  EXPECT_EQ(opened.text, std::get<worker::OpenReply>(replies[1]).text);
}

// Fields as the encoding spells them, for frames no encoder would write.
std::string u64_field(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
std::string str_field(std::string_view s) { return u64_field(s.size()) + std::string(s); }

std::string reply_body(const worker::Reply& reply) { return body_of(worker::encode(reply)); }
std::string result_body(const AnalysisResult& r) { return reply_body(worker::AnalyseReply{r}); }

// An analysis reply that claims `findings` findings and holds what comes after.
std::string claimed_findings(std::uint64_t findings, const std::string& then) {
  const AnalysisResult none = result_of({});
  return "\x44" + str_field(none.verdict) + str_field(none.advice) + str_field("") + str_field("") + u64_field(0) +
         std::string(1, '\0') + u64_field(findings) + then;
}

TEST(WorkerProtocol, MalformedFramesAreRefused) {
  using What = worker::Asked::What;
  const worker::Asked analysing{What::analyse, 1 << 20, 0}, opening{What::open, 1 << 20, 0};
  const std::string result = result_body(sample_result());
  const std::string open = body_of(worker::encode(worker::Request{worker::OpenRequest{"abc"}}));
  const auto changed = [](auto change) {
    AnalysisResult r = sample_result();
    change(r);
    return result_body(r);
  };
  const auto opened = [](std::uint64_t messages, quenbase::msgfile::Format format, std::optional<std::string> shown) {
    return reply_body(worker::OpenReply{.format = format, .messages = messages, .shown = shown, .text = "text"});
  };
  using quenbase::msgfile::Format;
  struct Case {
    const char* what;
    std::string body;
    std::optional<worker::Asked> reply_to;  // none: read as a request
  };
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"empty reply", "", analysing},
      {"unknown kind", "\x7F", std::nullopt},
      {"unknown reply", "\x7F", analysing},
      {"a reply sent as a request", result, std::nullopt},
      {"a request sent as a reply", open, analysing},
      {"cut short", result.substr(0, result.size() - 1), analysing},
      {"bytes left over", result + "x", analysing},
      {"last field longer than the frame", open.substr(0, open.size() - 1), std::nullopt},
      {"last field shorter than the frame", open + "x", std::nullopt},
      {"a string length past the end", std::string("\x44", 1) + std::string(7, '\xFF') + "\x7F", analysing},
      {"an optional length past the end", "\x42" + std::string(1, '\0') + u64_field(2) + u64_field(100), opening},
      {"a port out of range", "\x03" + u64_field(65536) + u64_field(0), std::nullopt},
      {"an unknown fault", std::string("\x05\x09", 2) + u64_field(0), std::nullopt},
      // What answers what.
      {"an analysis in answer to an open", result, opening},
      {"an opened file in answer to an analysis", opened(1, Format::text, std::nullopt), analysing},
      {"a second greeting", reply_body(worker::Hello{}), analysing},
      {"a reply when nothing was asked", result, worker::Asked{What::idle, 0, 0}},
      {"progress when nothing was asked", reply_body(worker::Progress{}), worker::Asked{What::idle, 0, 0}},
      {"anything but a greeting first", reply_body(worker::Progress{}), worker::Asked{What::greeting, 0, 0}},
      {"a probe's lines in answer to an analysis", reply_body(worker::ProbeReply{{"a"}}), analysing},
      {"a rejection in answer to an open", reply_body(worker::Rejected{"no"}), opening},
      // How large.
      {"failure words longer than any", reply_body(worker::Failed{std::string(worker::SMALL_REPLY, 'x')}), analysing},
      {"an analysis larger than its text can make",
       changed([](AnalysisResult& r) { r.findings[0].detail.assign(worker::REPLY_BASE + 4096, 'x'); }),
       worker::Asked{What::analyse, 100, 0}},
      {"a list of lines longer than the bytes", "\x48" + u64_field(std::uint64_t{1} << 40) + u64_field(0),
       worker::Asked{What::probe, 0, 0}},
      {"30 million findings in a few bytes", claimed_findings(30'000'000, u64_field(0)), analysing},
      {"2^64-1 findings", claimed_findings(~std::uint64_t{0}, ""), analysing},
      // What a result always is.
      {"a severity no check gives", changed([](AnalysisResult& r) { r.findings[2].sev = "urgent"; }), analysing},
      {"findings out of order", changed([](AnalysisResult& r) { std::swap(r.findings[0], r.findings[2]); }),
       analysing},
      {"a finding without a title", changed([](AnalysisResult& r) { r.findings[0].title.clear(); }), analysing},
      {"a finding without details", changed([](AnalysisResult& r) { r.findings[1].detail.clear(); }), analysing},
      {"empty evidence", changed([](AnalysisResult& r) { r.findings[0].evidence = ""; }), analysing},
      {"an empty place", changed([](AnalysisResult& r) { r.findings[0].where = ""; }), analysing},
      {"a verdict the findings do not make",
       changed([](AnalysisResult& r) { r.verdict = "Nothing obviously wrong"; }), analysing},
      {"advice of another verdict", changed([](AnalysisResult& r) { r.advice = "Relax."; }), analysing},
      {"a count that is not the findings'", changed([](AnalysisResult& r) { r.counts[0].second = 2; }), analysing},
      {"five counts", changed([](AnalysisResult& r) { r.counts.pop_back(); }), analysing},
      {"seven counts", changed([](AnalysisResult& r) { r.counts.emplace_back("good", 0); }), analysing},
      {"counts out of order", changed([](AnalysisResult& r) { std::swap(r.counts[3], r.counts[4]); }), analysing},
      // What an opened file always is.
      {"a mailbox count of 2^64-1", opened(~std::uint64_t{0}, Format::mbox, std::nullopt), opening},
      {"more messages than the bytes hold", opened(1000, Format::mbox, std::nullopt),
       worker::Asked{What::open, 4000, 0}},
      {"no message at all", opened(0, Format::text, std::nullopt), opening},
      {"no message where one was asked for", opened(3, Format::mbox, std::nullopt), worker::Asked{What::open, 1 << 20, 3}},
      {"a mailbox of one message", opened(1, Format::mbox, std::nullopt), opening},
      {"a text file of two messages", opened(2, Format::text, std::nullopt), opening},
      {"a folded text for a text shown whole", opened(1, Format::text, "folded"), opening},
  };
  for (const Case& c : cases) {
    if (!c.reply_to)
      EXPECT_THROW(worker::decode_request(std::string(c.body)), worker::ProtocolError) << c.what;
    else
      EXPECT_THROW(worker::decode_reply(std::string(c.body), *c.reply_to), worker::ProtocolError) << c.what;
  }
}

// A pipe with `bytes` written into it and its writing end closed.
int pipe_holding(const std::string& bytes) {
  // All the bytes are written before anyone reads, so they must fit in the pipe's buffer or the
  // write would block for good. The streams used here are a few dozen bytes at most. Closing the
  // writing end is what lets the reader see an end of stream instead of waiting. The caller owns
  // the returned descriptor.
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  return fds[0];
}

// read_frame has three outcomes: a body, nothing when the stream ends before a frame begins, and
// ProtocolError when it ends inside one or announces too much.
TEST(WorkerProtocol, FramesAreReadWholeAndALyingLengthCostsNothing) {
  const worker::Request request = worker::AnalyseRequest{"text"};
  const worker::Frame frame = worker::encode(request);  // its tail points into `request`
  const std::string whole = frame.head + std::string(frame.tail);
  struct Case {
    const char* what;
    std::string stream;
    bool frame, error;
  };
  // `frame` says whether a body is expected and matters only where `error` is false. Five bytes
  // cut the eight-byte length itself, while dropping the last byte of `whole` leaves the length
  // intact and cuts the body.
  const std::vector<Case> cases = {
      {"a clean end", "", false, false},
      {"one frame", whole, true, false},
      {"a length cut short", whole.substr(0, 5), false, true},
      {"a frame cut short", whole.substr(0, whole.size() - 1), false, true},
      // 4 GB announced, 3 bytes sent: refused when the stream ends, having held no more than came.
      {"a length far above what comes", std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8) + "abc", false, true},
      {"a length above the largest frame", std::string(8, '\xFF'), false, true},
  };
  for (const Case& c : cases) {
    const int fd = pipe_holding(c.stream);
    if (c.error) {
      EXPECT_THROW(worker::read_frame(fd), worker::ProtocolError) << c.what;
    } else {
      const auto body = worker::read_frame(fd);
      EXPECT_EQ(body.has_value(), c.frame) << c.what;
      if (body) {
        EXPECT_EQ(*body, body_of(frame)) << c.what;
      }
    }
    ::close(fd);
  }
}

// ---- Folding for the box.

std::string base64_lines(std::size_t lines) {
  std::string out;
  // Each line is one character repeated 76 times, taken in turn from the eight, plus CR LF, so 78
  // bytes. With 80,000 lines that gives 6,240,000 bytes.
  for (std::size_t i = 0; i < lines; ++i) out += std::string(76, "QUJDRA=="[i % 8]) + "\r\n";
  return out;
}

TEST(Fold, AMessageTheBoxCanHoldIsShownWhole) {
  EXPECT_EQ(entry_phishing::folded_for_display(""), std::nullopt);
  // A text of exactly SHOWN_BYTES still counts as fitting, so the limit is inclusive. No value
  // means that nothing was folded and the text can be shown as it is.
  EXPECT_EQ(entry_phishing::folded_for_display(std::string(entry_phishing::SHOWN_BYTES, 'x')), std::nullopt);
}

TEST(Fold, AttachmentDataKeepsItsFirstLinesAndTheTextAroundIt) {
  const std::string head = "From: a@b.example\r\nSubject: big\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
                           "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::string data = base64_lines(80'000);  // some 6 MB
  const std::string tail = "--b\r\nContent-Type: text/html\r\n\r\n<a href=\"http://x.example\">x</a>\r\n--b--\r\n";
  const auto shown = entry_phishing::folded_for_display(head + data + tail);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->starts_with(head + base64_lines(entry_phishing::KEPT_DATA_LINES) + "[\u2026 "));
  // 79996 is 80,000 less the lines kept, so it holds only while KEPT_DATA_LINES is 4. Changing
  // that constant means changing this text too.
  EXPECT_NE(shown->find(" of encoded data (79996 lines) not shown here; Analyse reads all of it \u2026]\r\n"),
            std::string::npos);
  EXPECT_TRUE(shown->ends_with(tail));
  // With some 6 MB folded away, only the headers, the kept lines, the mark and the closing part
  // remain, which fit easily in 4096 bytes.
  EXPECT_LT(shown->size(), 4096u);
}

TEST(Fold, AHugeTextIsCutAtALineWithAMarkAtTheEnd) {
  std::string text = "Subject: long\n\n";
  while (text.size() < 3 * entry_phishing::SHOWN_BYTES) text += "words words, and not base64 at all \u00e9\n";
  const auto shown = entry_phishing::folded_for_display(text);
  ASSERT_TRUE(shown);
  // The extra 200 bytes leave room for the closing mark, which comes on top of the text kept.
  EXPECT_LE(shown->size(), entry_phishing::SHOWN_BYTES + 200);
  const std::size_t mark = shown->rfind("[\u2026 ");
  ASSERT_NE(mark, std::string::npos);
  // The mark's offset is also the length of the kept part, so comparing that many bytes of both
  // shows that nothing was dropped or altered before the cut.
  EXPECT_EQ(shown->substr(0, mark), text.substr(0, mark)) << "the kept part is the text's own start, whole lines";
  EXPECT_EQ((*shown)[mark - 1], '\n');
  EXPECT_TRUE(shown->ends_with(" more of this message not shown here; Analyse reads all of it \u2026]\n"));
}

// ---- The worker process itself.

// A worker started from this program, sealed and greeted.
struct Worker {
  // This path names the program now running, so the child is this same test binary and main turns
  // it into a worker.
  worker::Link link{"/proc/self/exe"};
  quenbase::seal::Outcome sealed;
  Worker() {
    // The greeting is awaited before any test makes a call, and its outcome tells the sealing
    // tests whether there is a seal to check. A throw here fails the test that was building the
    // Worker.
    auto outcome = link.wait_sealed();
    if (!outcome) throw std::runtime_error("the worker did not start");
    sealed = *outcome;
  }
};

template <class T>
T reply_as(std::optional<worker::Reply> reply, const char* what) {
  // It throws instead of using an ASSERT, which cannot be used in a function that returns a value.
  // GoogleTest reports the exception as a failure of the running test.
  if (!reply) throw std::runtime_error(std::string("no reply to ") + what);
  if (!std::holds_alternative<T>(*reply)) throw std::runtime_error(std::string("another reply to ") + what);
  return std::get<T>(std::move(*reply));
}

// The tests' own messages and every message of the corpus.
std::vector<fs::path> messages_to_compare() {
  std::vector<fs::path> files = test_support::corpus_files();
  for (const char* name : {"phishing.eml", "suspicious.eml"}) files.push_back(fs::path(QUENDRY_TEST_FIXTURES) / name);
  return files;
}

// The same message is opened and analysed twice, here through the library and in the worker
// through the link. Failures have to agree as well: an open error or a rejected input must carry
// the same text on both sides.
TEST(Worker, OpensAndAnalysesEveryMessageExactlyAsThisProcessWould) {
  Worker w;
  std::size_t compared = 0;
  for (const fs::path& path : messages_to_compare()) {
    SCOPED_TRACE(path.string());
    const std::string bytes = test_support::file_bytes(path);
    // Stays empty when opening fails here, and then `failed_here` holds the reason the worker is
    // expected to give.
    std::optional<quenbase::msgfile::Opened> here;
    std::string failed_here;
    try {
      here = quenbase::msgfile::open_message(path.string());
    } catch (const quenbase::msgfile::OpenError& e) {
      failed_here = e.what();
    }
    auto reply = w.link.call(worker::OpenRequest{bytes});
    ASSERT_TRUE(reply);
    if (!here) {
      EXPECT_EQ(reply_as<worker::OpenFailed>(std::move(reply), "open").reason, failed_here);
      // A message that neither side can open has no text to analyse, and it is not counted in
      // `compared`.
      continue;
    }
    const auto opened = reply_as<worker::OpenReply>(std::move(reply), "open");
    // Fatal, unlike the checks after it, because the analyses below are comparable only if both
    // start from the same text.
    ASSERT_EQ(opened.text, here->text);
    EXPECT_EQ(opened.format, here->format);
    EXPECT_EQ(opened.messages, here->messages);
    EXPECT_EQ(opened.shown, std::nullopt);

    auto analysed = w.link.call(worker::AnalyseRequest{opened.text});
    ASSERT_TRUE(analysed);
    try {
      // Computed in a statement of its own, before the reply is moved from. If analyse throws,
      // `analysed` is still whole for the catch block to examine.
      const AnalysisResult expected = quenbase::phishing::analyse(here->text);
      EXPECT_EQ(spelled(reply_as<worker::AnalyseReply>(std::move(analysed), "analyse").result), spelled(expected));
    } catch (const quenbase::phishing::InputError& e) {
      EXPECT_EQ(reply_as<worker::Rejected>(std::move(analysed), "analyse").message, e.what());
    }
    ++compared;
  }
  // The two fixtures always; the corpus adds its thousands where it is beside the
  // checkout (a fresh clone has none).
  EXPECT_GE(compared, 2u);
  if (test_support::corpus_files().empty()) std::puts("note: no corpus here; the fixtures alone were compared");
}

TEST(Worker, SaysWhatTheEngineSaysAndSurvivesItsFailures) {
  Worker w;
  EXPECT_FALSE(reply_as<worker::Rejected>(w.link.call(worker::AnalyseRequest{""}), "empty").message.empty());
  ASSERT_TRUE(w.link.call(worker::ArmRequest{worker::Fault::throw_, ""}));
  EXPECT_EQ(reply_as<worker::Failed>(w.link.call(worker::AnalyseRequest{"x"}), "thrown").what,
            "a fault planted by a test");
  const std::string message = test_support::file_bytes(fs::path(QUENDRY_TEST_FIXTURES) / "phishing.eml");
  EXPECT_EQ(reply_as<worker::AnalyseReply>(w.link.call(worker::AnalyseRequest{message}), "next").result.verdict,
            quenbase::phishing::analyse(message).verdict);
}

TEST(Worker, OutOfMemoryIsReportedAndTheWorkerCarriesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds run the worker without a memory limit";
#endif
  Worker w;
  ASSERT_TRUE(w.link.call(worker::ArmRequest{worker::Fault::hog, ""}));
  EXPECT_TRUE(std::holds_alternative<worker::OutOfMemory>(*w.link.call(worker::AnalyseRequest{"x"})));
  const std::string message = test_support::file_bytes(fs::path(QUENDRY_TEST_FIXTURES) / "phishing.eml");
  EXPECT_EQ(reply_as<worker::AnalyseReply>(w.link.call(worker::AnalyseRequest{message}), "after").result.verdict,
            quenbase::phishing::analyse(message).verdict);
}

// The bounds the window's end holds a reply to are wide enough for what the engine
// and the readers really make: the messages below make the most findings, and the
// most text, for each byte (the corpus, through the worker above, makes far less).
// The ratio each reaches is printed; each must stay under its bound with room.
TEST(ReplyBounds, TheMostAMessageCanMakeFitsWithRoom) {
  const auto repeated = [](std::string_view head, std::string_view unit, std::size_t size) {
    std::string out(head);
    while (out.size() < size) out += unit;
    return out;
  };
  const std::string headers = "From: a@b.example\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n";
  struct Shape {
    const char* what;
    std::string text;
  };
  const std::vector<Shape> analysed = {
      {"anchors whose text and target differ",
       repeated(headers + "--b\nContent-Type: text/html\n\n", "<a href=\"http://b.co\">http://a.co</a>", 1 << 20)},
      {"anchors with long texts",
       repeated(headers + "--b\nContent-Type: text/html\n\n",
                "<a href=\"http://b.co\">http://" + std::string(200, 'a') + ".co</a>", 1 << 20)},
      {"risky attachments", repeated(headers, "--b\nContent-Type: a/b; name=a.exe\n\n", 1 << 20)},
      {"risky attachments with long names",
       repeated(headers, "--b\nContent-Type: a/b; name=" + std::string(200, 'a') + ".exe\n\n", 1 << 20)},
      {"risky attachments named in encoded words",
       repeated(headers, "--b\nContent-Type: a/b; name=\"=?windows-1252?q?=80=80=80=80=80=80=80=80?=.exe\"\n\n",
                1 << 20)},
  };
  double most = 0;
  for (const Shape& s : analysed) {
    const std::size_t reply = result_body(quenbase::phishing::analyse(s.text)).size();
    const double ratio = static_cast<double>(reply) / static_cast<double>(s.text.size());
    std::printf("analysis of %s: %.2f reply bytes a byte\n", s.what, ratio);
    EXPECT_LT(reply, worker::ANALYSE_GROWTH / 2 * s.text.size()) << s.what;
    most = std::max(most, ratio);
  }
  const std::vector<Shape> opened = {
      {"a text file of bytes that are no UTF-8", std::string(8192, 'a') + std::string(1 << 20, '\xFF')},
      {"UTF-16 of lone surrogates", "\xFF\xFE" + repeated("", std::string("\x00\xD8", 2), 1 << 20)},
  };
  for (const Shape& s : opened) {
    const quenbase::msgfile::Opened o = quenbase::msgfile::open_bytes(s.text);
    const std::size_t reply = reply_body(worker::OpenReply{o.format, o.messages, std::nullopt, o.text}).size();
    std::printf("open of %s: %.2f reply bytes a byte\n", s.what, static_cast<double>(reply) / s.text.size());
    EXPECT_LT(reply, worker::OPEN_GROWTH / 4 * s.text.size()) << s.what;
  }
  EXPECT_GT(most, 1.0) << "the shapes still make findings";
}

// A reply's memory in the window is a small multiple of its bytes, however its
// findings are spelled: each takes 45 bytes at least on the wire and its record 176
// in memory, which is reserved once, after the bytes are shown to hold them all.
TEST(ReplyBounds, AReplysMemoryIsASmallMultipleOfItsBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator keeps its own accounts";
#endif
  constexpr std::size_t FINDINGS = 300'000;
  std::vector<quenbase::phishing::Finding> findings(FINDINGS, F("low", "t", "d", std::nullopt));
  std::string body = result_body(result_of(std::move(findings)));
  const std::size_t bytes = body.size();
  const auto in_use = [] {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks, and large ones mapped alone
  };
  const auto before = in_use();
  const worker::Reply reply = worker::decode_reply(std::move(body), worker::Asked{worker::Asked::What::analyse, bytes, 0});
  std::string().swap(body);  // as the window's end lets go of the frame once decoded
  const auto after = in_use();
  ASSERT_EQ(std::get<worker::AnalyseReply>(reply).result.findings.size(), FINDINGS);
  // What is left is the result (while it is made, the frame is held too: one more).
  const double ratio = static_cast<double>(after - std::min(after, before) + bytes) / static_cast<double>(bytes);
  std::printf("a frame of %zu bytes of the smallest findings holds %.2f times its bytes once decoded\n", bytes, ratio);
  EXPECT_LT(ratio, 4.5);
  // Findings of no words at all, as the smallest a lying worker could spell, are refused.
  std::vector<quenbase::phishing::Finding> empty(1000, F("", "", "", std::nullopt));
  AnalysisResult lie = result_of(std::move(empty));
  EXPECT_THROW(worker::decode_reply(result_body(lie), worker::Asked{worker::Asked::What::analyse, 1 << 20, 0}),
               worker::ProtocolError);
}

std::string proc_line(pid_t pid, const std::string& file, const std::string& key);

// A frame as the worker writes it: its length, then its body.
std::string framed(const std::string& body) { return u64_field(body.size()) + body; }

// A worker told to answer its next analysis with `said`: whatever it says that does
// not answer the analysis in flight, or is larger than that analysis can make, ends
// it; the window's end carries on and the next worker serves.
TEST(LyingWorker, EveryLieEndsTheWorkerAndNeverTheWindow) {
  const std::string text = test_support::file_bytes(fs::path(QUENDRY_TEST_FIXTURES) / "phishing.eml");
  const std::string truth = result_body(quenbase::phishing::analyse(text));
  const std::uint64_t largest = worker::ANALYSE_GROWTH * text.size() + worker::REPLY_BASE;
  const std::string opened =
      reply_body(worker::OpenReply{.format = quenbase::msgfile::Format::text, .messages = 1, .shown = {}, .text = "x"});
  struct Case {
    const char* what;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a reply of another kind", framed(opened)},
      {"a second greeting", framed(reply_body(worker::Hello{}))},
      {"a frame of nothing", u64_field(0)},
      // Refused on its length alone: the worker sends no more, and is not waited for.
      {"a frame one byte larger than the analysis can make", u64_field(largest + 1) + "\x44"},
      {"a frame larger than any", u64_field(worker::MAX_FRAME + 1) + "\x44"},
      {"a frame of 2^64-1 bytes", u64_field(~std::uint64_t{0}) + "\x44"},
      {"30 million findings in a few bytes", framed(claimed_findings(30'000'000, u64_field(0) + u64_field(0)))},
      {"a result whose counts lie", framed(result_body([&] {
         AnalysisResult r = quenbase::phishing::analyse(text);
         r.counts[0].second += 1;
         return r;
       }()))},
      {"progress, then garbage", framed(reply_body(worker::Progress{5})) + framed("\x44garbage")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Worker w;
    ASSERT_TRUE(w.link.call(worker::ArmRequest{worker::Fault::lie, c.said}));
    EXPECT_EQ(w.link.call(worker::AnalyseRequest{text}), std::nullopt);
  }
  // The truth, with progress before it, is taken; a frame after it, unasked, ends the worker.
  Worker w;
  ASSERT_TRUE(w.link.call(worker::ArmRequest{
      worker::Fault::lie, framed(reply_body(worker::Progress{1})) + framed(truth) + framed(reply_body(worker::Progress{1}))}));
  const auto reply = w.link.call(worker::AnalyseRequest{text});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply_as<worker::AnalyseReply>(*reply, "truth").result.verdict, quenbase::phishing::analyse(text).verdict);
  std::optional<worker::Reply> more;
  pollfd p{w.link.reply_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  EXPECT_FALSE(w.link.pump_in(more));
  EXPECT_FALSE(more);
}

// The window's end running out of memory while a reply grows is the worker's
// failure, not the window's: a true reply too large for the memory the window has
// left ends the worker, and the window carries on. Run in a child process whose
// address space is limited to what it uses and a little more.
TEST(LyingWorker, RunningOutOfMemoryForAReplyEndsTheWorkerNotTheWindow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve too much address space for a limit on it";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string text(16 << 20, 'x');
    std::string said;
    {
      AnalysisResult big = result_of({F("low", "t", std::string(200 << 20, 'd'), std::nullopt)});
      said = framed(result_body(big));
    }
    Worker w;
    if (!w.link.call(worker::ArmRequest{worker::Fault::lie, std::move(said)})) ::_exit(3);
    // What this process has mapped now, and 100 MB more: the reply needs 200.
    const std::uint64_t mapped = std::stoull(proc_line(::getpid(), "status", "VmSize:")) << 10;
    const rlimit limit{mapped + (100 << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    ::_exit(w.link.call(worker::AnalyseRequest{text}) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the window's end was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the reply was taken whole; 3, 4: the test could not be set up";
}

// The worker's Progress says how long it may stay silent, but the window allows no
// more than the request's size warrants; every byte that comes is a sign of life.
TEST(LyingWorker, ASilenceLongerThanTheRequestWarrantsIsNotAllowed) {
  const std::string text(3 << 20, 'x');
  Worker w;
  ASSERT_TRUE(w.link.call(worker::ArmRequest{worker::Fault::lie, framed(reply_body(worker::Progress{~std::uint64_t{0}}))}));
  w.link.send(worker::AnalyseRequest{text});
  const auto sent = w.link.last_heard();
  while (w.link.quiet_allowed().count() == 0) {
    std::optional<worker::Reply> reply;
    pollfd p[2] = {{w.link.reply_fd(), POLLIN, 0}, {w.link.request_fd(), POLLOUT, 0}};
    ASSERT_GT(::poll(p, 2, 10'000), 0);
    (void)w.link.pump_out();
    ASSERT_TRUE(w.link.pump_in(reply));
    ASSERT_FALSE(reply);
  }
  EXPECT_EQ(w.link.quiet_allowed(), std::chrono::milliseconds(worker::quiet_for(text.size())));
  EXPECT_GE(w.link.last_heard(), sent);
  EXPECT_EQ(w.link.overdue_at(std::chrono::seconds(5)),
            w.link.last_heard() + std::chrono::seconds(5) + w.link.quiet_allowed());
}

// An honest worker says it is alive as it goes: at the stages of an open, and
// before the engine's call, with the silence that call may keep. The loop is run
// here on pipes, so that every frame it writes is seen in order.
TEST(Worker, SaysItIsAliveAsItGoes) {
  std::string mailbox;
  for (int i = 0; i < 3; ++i)
    quenbase::msgfile::append_mbox_message(mailbox, "Subject: " + std::to_string(i) + "\n\nhi\n");
  const std::string text(512 << 10, 'y');
  const std::vector<worker::Request> requests = {worker::OpenRequest{mailbox, 1}, worker::AnalyseRequest{text}};
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
  for (const auto& request : requests) ASSERT_TRUE(worker::write_frame(in[1], worker::encode(request)));
  ::close(in[1]);
  ASSERT_EQ(worker::serve(in[0], out[1], quenbase::seal::Outcome{}), 0);
  ::close(in[0]);
  ::close(out[1]);
  // What each request was answered with, Progress by its silence.
  std::vector<std::string> said;
  worker::Asked asked{worker::Asked::What::greeting, 0, 0};
  std::size_t next = 0;
  while (auto body = worker::read_frame(out[0])) {
    const worker::Reply reply = worker::decode_reply(std::move(*body), asked);
    if (const auto* p = std::get_if<worker::Progress>(&reply)) {
      said.push_back(p->quiet_ms == 0 ? "progress" : "quiet " + std::to_string(p->quiet_ms));
      continue;
    }
    said.push_back(std::holds_alternative<worker::Hello>(reply)       ? "hello"
                   : std::holds_alternative<worker::OpenReply>(reply) ? "opened"
                                                                       : "analysed");
    if (next < requests.size()) asked = worker::asked_by(requests[next++]);
  }
  ::close(out[0]);
  const std::string small = "quiet " + std::to_string(worker::quiet_for(mailbox.size()));
  const std::string large = "quiet " + std::to_string(worker::quiet_for(text.size()));
  // Open: its start, the text's repair, its folding, its end; analyse: the engine's call, its end.
  const std::vector<std::string> expected = {"hello", "progress", small, small, "progress", "opened",
                                             large,   "progress", "analysed"};
  // A mailbox's messages may add signs of their own where they take long.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < said.size(); ++i)
    if (!(said[i] == "progress" && i > 0 && said[i - 1] == "progress")) kept.push_back(said[i]);
  EXPECT_EQ(kept, expected);
}

// The worker's standard error is a pipe of the window's end, not the window's own;
// however much the worker writes there it does not block, and the end of it is kept.
TEST(Worker, ItsStandardErrorIsAPipeThatNeverBlocksIt) {
  Worker w;
  const auto link_of = [](const std::string& path) { return fs::read_symlink(path).string(); };
  const std::string theirs = link_of("/proc/" + std::to_string(w.link.pid()) + "/fd/2");
  EXPECT_TRUE(theirs.starts_with("pipe:")) << theirs;
  EXPECT_NE(theirs, link_of("/proc/self/fd/2"));
  ASSERT_TRUE(w.link.call(worker::ArmRequest{worker::Fault::shout, ""}));
  EXPECT_EQ(reply_as<worker::Failed>(w.link.call(worker::AnalyseRequest{"x"}), "shout").what, "shouted");
  const std::string words = w.link.last_words();
  EXPECT_LE(words.size(), 8u << 10);
  EXPECT_FALSE(words.empty());
  ASSERT_TRUE(w.link.call(worker::ArmRequest{worker::Fault::abort, ""}));
  EXPECT_EQ(w.link.call(worker::AnalyseRequest{"x"}), std::nullopt);
  w.link.reap();
  EXPECT_TRUE(w.link.last_words().ends_with("the last words\n")) << w.link.last_words();
}

// One line of /proc/PID/FILE that starts with `key`, less the key.
std::string proc_line(pid_t pid, const std::string& file, const std::string& key) {
  // The result keeps the blanks after the key. It is empty when the file cannot be opened or no
  // line starts with the key.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return line.substr(key.size());
  return {};
}

TEST(Sealed, TheWorkerIsSealedAndHasAMemoryLimit) {
  Worker w;
  if (!w.sealed.seccomp) GTEST_SKIP() << "not sealed here: " << w.sealed.reason;
  const auto field = [&](const std::string& key) {
    std::string v = proc_line(w.link.pid(), "status", key);
    // /proc puts a tab between the key and its value, so the leading blanks go before the
    // comparison.
    v.erase(0, v.find_first_not_of(" \t"));
    return v;
  };
  // The kernel reports 2 for seccomp in filter mode. NoNewPrivs at 1 means that running a
  // set-user-ID program can no longer gain privileges.
  EXPECT_EQ(field("Seccomp:"), "2");
  EXPECT_EQ(field("NoNewPrivs:"), "1");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const std::string limit = proc_line(w.link.pid(), "limits", "Max address space");
  // The row shows both the soft and the hard limit, so finding "unlimited" nowhere in it covers
  // the two. The limit itself is looked up as a plain decimal number of bytes.
  EXPECT_EQ(limit.find("unlimited"), std::string::npos) << limit;
  EXPECT_NE(limit.find(std::to_string(worker::MEMORY_LIMIT)), std::string::npos) << limit;
#endif
}

// A real listening socket on the loopback address, so that a connection from the worker would be
// noticed on this side, whatever the worker reports.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // Port 0 in the zeroed address lets the kernel choose a free one, so parallel runs do not
    // collide. getsockname then reads the choice back, in network byte order.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      throw std::system_error(errno, std::generic_category(), "listen");
    port = ntohs(at.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool was_called() const {
    // The socket is non-blocking, so this returns at once when nobody has called. A connection
    // made earlier waits in the listen queue and is still found here.
    const int got = ::accept(fd, nullptr, nullptr);
    if (got >= 0) ::close(got);
    return got >= 0;
  }
};

TEST(Sealed, TheWorkerCanWriteNoFileReachNoNetworkAndReadNoFile) {
  Worker w;
  if (!w.sealed.seccomp) GTEST_SKIP() << "not sealed here: " << w.sealed.reason;
  // The process id keeps the folders of simultaneous runs apart.
  const fs::path folder = fs::temp_directory_path() / ("sealed probe " + std::to_string(::getpid()));
  fs::create_directories(folder);
  Listener listener;
  const auto probed = reply_as<worker::ProbeReply>(
      w.link.call(worker::ProbeRequest{.folder = folder.string(), .port = listener.port}), "probe");
  // The socket is refused, so no connect is tried.
  ASSERT_EQ(probed.lines.size(), 3u);
  // The lines are searched by their beginnings, so neither their order nor the error text after
  // "refused" matters. The size check above also makes the three indexes in the failure message
  // valid.
  for (const char* what : {"create a file: refused", "make a TCP socket: refused", "read /etc/hostname: refused"})
    EXPECT_NE(std::find_if(probed.lines.begin(), probed.lines.end(),
                           [&](const std::string& line) { return line.starts_with(what); }),
              probed.lines.end())
        << what << " in:\n"
        << probed.lines[0] << "\n"
        << probed.lines[1] << "\n"
        << probed.lines[2];
  // The worker's own word is not enough: the folder and the listener show from outside that no
  // file was made and no connection arrived.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(listener.was_called());
  fs::remove_all(folder);
}

TEST(Sealed, TheWorkerCannotStartAProgram) {
  Worker w;
  if (!w.sealed.seccomp) GTEST_SKIP() << "not sealed here: " << w.sealed.reason;
  // Either refused with an error, or the seal ends the worker for trying.
  const auto reply = w.link.call(worker::ExecProbeRequest{});
  // A reply means the worker lived through the attempt and could report the error. No reply means
  // it has ended, and reap tells how.
  if (reply) {
    const auto probed = reply_as<worker::ProbeReply>(reply, "exec");
    ASSERT_EQ(probed.lines.size(), 1u);
    EXPECT_TRUE(probed.lines[0].starts_with("run /bin/true: refused")) << probed.lines[0];
  } else {
    const worker::Ending ending = w.link.reap();
    EXPECT_TRUE(ending.signalled) << worker::describe(ending);
    // SIGSYS is the signal with which seccomp ends a process over a forbidden system call. Any
    // other signal would mean a crash with another cause.
    EXPECT_EQ(ending.signal, SIGSYS) << worker::describe(ending);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // This has to come before GoogleTest starts. A child started as a worker would otherwise run the
  // tests itself, and those would start workers in turn. With a value, the program was a worker
  // and the value is its exit status; without one, it goes on to the tests.
  if (const auto worker = entry_phishing::worker::run_worker_if_asked(argc, argv)) return *worker;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
