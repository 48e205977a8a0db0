// The reader of saved message files: Outlook .msg files made here with libgsf's
// compound-file writer, the compressed RTF decoder on published examples, mailboxes
// and files that cannot be read.
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/rtf.hpp"
#include "quenbase/phishing.hpp"
#include "tests/support/msg_writer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace mf = quenbase::msgfile;
namespace ph = quenbase::phishing;
using msg_writer::Node;
using std::string;

namespace {

string bytes_of(std::initializer_list<unsigned> list) {
  string s;
  for (const unsigned b : list) s += static_cast<char>(b);
  return s;
}

// The two worked examples published with the compressed RTF format.
const string SIMPLE_RTF = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
const string SIMPLE_COMPRESSED = bytes_of(
    {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7,
     0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20,
     0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0});
const string RUNS_RTF = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";
const string RUNS_COMPRESSED = bytes_of({0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a,
                                         0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51, 0x41, 0x00, 0x04, 0x20,
                                         0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0});

// HTML as Outlook encapsulates it in RTF: tags in \*\htmltag groups, RTF-only
// formatting between \htmlrtf and \htmlrtf0.
const string ENCAPSULATED =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl {\\f0\\fmodern Courier New;}}\r\n"
    "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}\\htmlrtf \\f0\\fs20 \\htmlrtf0 Caf\\'e9 \\u8364?"
    "{\\*\\htmltag84 <a href=\"http://198.51.100.7/login\">}\\htmlrtf {\\htmlrtf0 https://www.mybank.com/\\htmlrtf }"
    "\\htmlrtf0 {\\*\\htmltag92 </a>}\\par\r\n{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
const string ENCAPSULATED_HTML =
    "<html><body>Caf\u00e9 \u20ac<a href=\"http://198.51.100.7/login\">https://www.mybank.com/</a>\r\n</body></html>";

constexpr std::uint64_t JAN_2024 = 133485408000000000ULL;  // 2024-01-01 00:00:00 UTC as FILETIME

const string TRANSPORT =
    "Microsoft Mail Internet Headers Version 2.0\r\n"
    "Received: from mx.example.net by mail.example.org; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
    "Authentication-Results: mx.example.org; spf=fail smtp.mailfrom=paypa1-secure.top; dkim=none\r\n"
    "Return-Path: <bounce@paypa1-secure.top>\r\n"
    "From: \"PayPal Service\" <service@paypa1-secure.top>\r\n"
    "Reply-To: collect@other.example\r\n"
    "To: you@example.org\r\n"
    "Subject: Your account is on hold\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related;\r\n boundary=\"lost-boundary\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";
const string PLAIN = "Dear customer, verify your account within 24 hours or it will be suspended.\r\n";
const string HTML = "<p>Verify <a href=\"http://198.51.100.7/login\">https://www.paypal.com/</a> now.</p>\r\n";

// The .eml a mail program would have saved for the same message.
string eml_twin() {
  string headers = TRANSPORT.substr(TRANSPORT.find("Received:"));
  headers = headers.substr(0, headers.find("MIME-Version:"));
  return headers +
         "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         PLAIN + "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + HTML + "--b--\r\n";
}

Node attachment(const string& name, const string& type = "") {
  Node a;
  a.unicode(0x3707, name).integer(0x3705, 1);
  if (!type.empty()) a.unicode(0x370E, type);
  return a;
}

Node with_transport_headers() {
  Node m;
  m.unicode(0x007D, TRANSPORT).unicode(0x0037, "Your account is on hold").unicode(0x1000, PLAIN).binary(0x1013, HTML);
  return m;
}

void expect_same_analysis(const ph::AnalysisResult& a, const ph::AnalysisResult& b) {
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.from, b.from);
  EXPECT_EQ(a.subject, b.subject);
  EXPECT_EQ(a.from_domain, b.from_domain);
  EXPECT_EQ(a.headers_present, b.headers_present);
  EXPECT_EQ(a.findings, b.findings);
}

bool has_finding(const ph::AnalysisResult& r, const string& title) {
  for (const ph::Finding& f : r.findings)
    if (f.title == title) return true;
  return false;
}

class MsgFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("msgfile-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "locked.eml", fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }
  string file(const string& name, const string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

}  // namespace

TEST(CompressedRtf, PublishedExamplesDecompress) {
  EXPECT_EQ(mf::decompress_rtf(SIMPLE_COMPRESSED, 1 << 20), SIMPLE_RTF);
  EXPECT_EQ(mf::decompress_rtf(RUNS_COMPRESSED, 1 << 20), RUNS_RTF);
  EXPECT_EQ(mf::rtf_crc(std::string_view(SIMPLE_COMPRESSED).substr(16)), 0xA7C7C5F1u);
  EXPECT_EQ(mf::rtf_crc(std::string_view(RUNS_COMPRESSED).substr(16)), 0x514BD4E2u);
  // The literal-only encoder of the test fixtures writes streams the decoder reads too.
  EXPECT_EQ(mf::decompress_rtf(msg_writer::compress_literally(ENCAPSULATED), 1 << 20), ENCAPSULATED);
  EXPECT_EQ(mf::decompress_rtf(msg_writer::compress_literally("12345678"), 1 << 20), "12345678");
}

TEST(CompressedRtf, DamagedStreamsFailOrStopAtTheirBounds) {
  string bad_crc = SIMPLE_COMPRESSED;
  bad_crc[20] ^= 1;
  string bad_type = SIMPLE_COMPRESSED;
  bad_type[8] = 'X';
  string overstated = SIMPLE_COMPRESSED;
  overstated[0] = '\x7f';
  string no_end = RUNS_COMPRESSED.substr(0, RUNS_COMPRESSED.size() - 3);  // the end marker cut off
  no_end[0] = static_cast<char>(no_end.size() - 4);
  no_end[4] = '\x7f';  // and more promised than there is
  for (const string& s : {bad_crc, bad_type, overstated, SIMPLE_COMPRESSED.substr(0, 10), no_end}) {
    string crc_fixed = s;
    if (s.size() >= 16 && s != bad_crc && s != bad_type) {  // only the CRC of a damaged stream is right
      const std::uint32_t crc = mf::rtf_crc(std::string_view(s).substr(16));
      for (int i = 0; i < 4; ++i) crc_fixed[12 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    }
    EXPECT_THROW(mf::decompress_rtf(crc_fixed, 1 << 20), mf::RtfError);
  }
  // A raw size of gigabytes is capped by the limit; output never runs past it.
  string huge = RUNS_COMPRESSED;
  huge[7] = '\x7f';
  EXPECT_EQ(mf::decompress_rtf(huge, 1 << 20), RUNS_RTF);  // its end marker comes long before the claim
  EXPECT_EQ(mf::decompress_rtf(RUNS_COMPRESSED, 10), RUNS_RTF.substr(0, 10));
}

TEST(CompressedRtf, EncapsulatedHtmlComesOut) {
  EXPECT_EQ(mf::html_from_rtf(ENCAPSULATED), ENCAPSULATED_HTML);
  EXPECT_EQ(mf::html_from_rtf("{\\rtf1\\ansi plain text only\\par}"), "");  // no HTML inside
  EXPECT_EQ(mf::html_from_rtf("{\\rtf1\\fromhtml1 {\\*\\htmltag <b>}\\'4"), "<b>");  // cut short
}

TEST_F(MsgFile, TransportHeadersJudgeTheSenderAsTheEmlTwin) {
  const string msg = msg_writer::write(with_transport_headers());
  ASSERT_TRUE(mf::is_outlook(msg));
  const string text = mf::outlook_message(msg);
  EXPECT_EQ(text.find("Microsoft Mail Internet Headers"), string::npos);
  EXPECT_EQ(text.find("lost-boundary"), string::npos) << "the old body headers must go";
  const ph::AnalysisResult from_msg = ph::analyse(text);
  expect_same_analysis(from_msg, ph::analyse(eml_twin()));
  EXPECT_EQ(from_msg.from_domain, "paypa1-secure.top");
  EXPECT_TRUE(has_finding(from_msg, "A link points somewhere other than it says")) << text;

  // Through the file, as the window and phishing-scan open it.
  const mf::Opened opened = mf::open_message(file("held.msg", msg));
  EXPECT_EQ(opened.format, mf::Format::outlook);
  EXPECT_EQ(opened.text, text);
}

TEST_F(MsgFile, HeadersAreMadeFromPropertiesWithoutTransportHeaders) {
  Node m;
  m.unicode(0x0037, "Konto gesperrt \u2013 jetzt pr\u00fcfen")
      .unicode(0x0C1A, "Bank, Kundenservice")
      .unicode(0x0C1F, "/O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=SERVICE")
      .unicode(0x5D01, "service@bank-secure.top")
      .time(0x0039, JAN_2024)
      .unicode(0x1000, PLAIN);
  Node to, cc;
  to.unicode(0x3001, "J\u00fcrgen M\u00fcller").unicode(0x39FE, "j.mueller@example.org").integer(0x0C15, 1);
  cc.unicode(0x3001, "Team").unicode(0x3003, "team@example.org").integer(0x0C15, 2);
  m.recipients = {to, cc};
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_NE(text.find("Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n"), string::npos) << text;
  EXPECT_NE(text.find("\r\nCc: Team <team@example.org>\r\n"), string::npos) << text;
  const ph::AnalysisResult r = ph::analyse(text);
  EXPECT_EQ(r.from, "\"Bank, Kundenservice\" <service@bank-secure.top>");
  EXPECT_EQ(r.subject, "Konto gesperrt \u2013 jetzt pr\u00fcfen");
  EXPECT_EQ(r.from_domain, "bank-secure.top");
  EXPECT_TRUE(r.headers_present);
}

TEST_F(MsgFile, EightBitStringsFollowTheMessageCodePage) {
  Node m;
  m.string8(0x0037, "\xcf\xf0\xe8\xe2\xe5\xf2 \xe8\xe7 \xe1\xe0\xed\xea\xe0")  // "Привет из банка" in 1251
      .string8(0x0C1A, "\xd1\xeb\xf3\xe6\xe1\xe0")                               // "Служба"
      .string8(0x0C1F, "robot@bank.example")
      .integer(0x3FFD, 1251)
      .integer(0x3FDE, 65001)  // the HTML's code page, not the strings'
      .binary(0x1013, "<p>\xd0\x94\xd0\xb0</p>")
      .string8(0x1000, "\xc2\xe0\xf8 \xf1\xf7\xb8\xf2 \xe7\xe0\xe1\xeb\xee\xea\xe8\xf0\xee\xe2\xe0\xed.\r\n");
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_NE(text.find("<p>\u0414\u0430</p>"), string::npos) << text;
  const ph::AnalysisResult r = ph::analyse(text);
  EXPECT_EQ(r.subject, "\u041f\u0440\u0438\u0432\u0435\u0442 \u0438\u0437 \u0431\u0430\u043d\u043a\u0430");
  EXPECT_EQ(r.from, "\u0421\u043b\u0443\u0436\u0431\u0430 <robot@bank.example>");
}

TEST_F(MsgFile, HtmlInsideCompressedRtfIsAnalysed) {
  Node m;
  m.unicode(0x0037, "Security notice").unicode(0x0C1F, "alerts@mybank.example")
      .binary(0x1009, msg_writer::compress_literally(ENCAPSULATED));
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_NE(text.find(ENCAPSULATED_HTML), string::npos) << text;
  EXPECT_TRUE(has_finding(ph::analyse(text), "A link points somewhere other than it says")) << text;

  // A damaged RTF body is a clear error, not a message without a body.
  string broken = msg_writer::compress_literally(ENCAPSULATED);
  broken[40] ^= 0x55;
  Node d;
  d.unicode(0x0037, "Security notice").binary(0x1009, broken);
  try {
    mf::outlook_message(msg_writer::write(d));
    ADD_FAILURE() << "a damaged RTF body was read";
  } catch (const mf::OpenError& e) {
    EXPECT_NE(string(e.what()).find("CRC"), string::npos) << e.what();
  }
}

TEST_F(MsgFile, AttachmentsAndAnAttachedMessageKeepTheirNames) {
  Node inner;
  inner.unicode(0x0037, "Forwarded invoice").unicode(0x0C1F, "billing@vendor.example").unicode(0x1000, PLAIN);
  inner.attachments = {attachment("invoice.exe", "application/x-msdownload")};
  Node forwarded;
  forwarded.unicode(0x3001, "Forwarded invoice").integer(0x3705, 5);
  forwarded.embedded = {inner};
  Node m = with_transport_headers();
  Node short_name;
  short_name.unicode(0x3704, "PAYROLL.DOCM").integer(0x3705, 1);
  Node unicode_name = attachment("Rechnung \u00fcber \"Q1\".zip", "not a type");
  m.attachments = {attachment("Statement.docm"), short_name, unicode_name, forwarded};
  const string text = mf::outlook_message(msg_writer::write(m));
  const ph::AnalysisResult r = ph::analyse(text);
  EXPECT_TRUE(has_finding(r, "Macro-enabled document: Statement.docm")) << text;
  EXPECT_TRUE(has_finding(r, "Macro-enabled document: PAYROLL.DOCM")) << text;
  EXPECT_TRUE(has_finding(r, "Archive attachment: Rechnung \u00fcber \"Q1\".zip")) << text;
  EXPECT_TRUE(has_finding(r, "Executable attachment: invoice.exe")) << text;
  EXPECT_NE(text.find("Content-Type: message/rfc822"), string::npos);
  // The attached message's boundary is not the one of the message around it.
  EXPECT_NE(text.find("boundary=\"=_quendry_part_0_\""), string::npos) << text;
  EXPECT_NE(text.find("multipart/mixed; boundary=\"=_quendry_part_1_\""), string::npos) << text;
  EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"=?UTF-8?B?"), string::npos) << text;
}

TEST_F(MsgFile, BoundariesNeverOccurInTheContent) {
  // A body that holds the first boundaries the rebuilder would pick.
  Node m;
  m.unicode(0x0037, "Boundaries").unicode(0x1000, "--=_quendry_part_0_\r\n--=_quendry_part_1_--\r\n=_quendry_part_3_\r\n");
  m.attachments = {attachment("payload.exe")};
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_NE(text.find("boundary=\"=_quendry_part_2_\""), string::npos) << text;
  EXPECT_TRUE(has_finding(ph::analyse(text), "Executable attachment: payload.exe")) << text;
}

TEST_F(MsgFile, DamagedContainersGiveAClearError) {
  const string good = msg_writer::write(with_transport_headers());
  const auto expect_error = [](const string& bytes, const char* what) {
    try {
      const string text = mf::outlook_message(bytes);
      ADD_FAILURE() << what << " was read as " << text.size() << " bytes";
    } catch (const mf::OpenError& e) {
      EXPECT_TRUE(string(e.what()).starts_with("damaged Outlook message")) << what << ": " << e.what();
    }
  };
  expect_error(good.substr(0, good.size() / 2), "a truncated file");
  expect_error(good.substr(0, 600), "a file cut after its header");

  // A directory whose storage lists itself as its own child goes round in a circle.
  string cyclic = good;
  ASSERT_TRUE(msg_writer::patch_entry(cyclic, "Root Entry", [](char* e) {
    char* child = e + 76;
    // The root's first child is entry 1; make entry 0 (the root) its own child.
    child[0] = child[1] = child[2] = child[3] = 0;
  }));
  expect_error(cyclic, "a cyclic directory");

  // A stream that claims gigabytes is refused before anything is allocated.
  string claims = good;
  ASSERT_TRUE(msg_writer::patch_entry(claims, "__substg1.0_1000001F", [](char* e) {
    e[120] = e[121] = e[122] = '\xff';
    e[123] = '\x7f';
  }));
  expect_error(claims, "a stream claiming 2 GB");
}

TEST_F(MsgFile, TextFilesReadAsBefore) {
  const string eml = eml_twin();
  const mf::Opened opened = mf::open_message(file("m.eml", "\xEF\xBB\xBF" + eml));
  EXPECT_EQ(opened.format, mf::Format::text);
  EXPECT_EQ(opened.text, eml);
  expect_same_analysis(ph::analyse(opened.text), ph::analyse(eml));
  EXPECT_EQ(mf::open_message(file("bad.txt", "caf\xe9 \xe2\x82x")).text, "caf\uFFFD \uFFFDx");

  // A single message behind a "From " separator is a text file, kept as it is,
  // even with a "From " line inside it that follows no empty line.
  const string single = "From someone@example.org Mon Jan  1 00:00:00 2024\n" + eml + "From the desk of the CEO\n";
  const mf::Opened one = mf::open_message(file("one.eml", single));
  EXPECT_EQ(one.format, mf::Format::text);
  EXPECT_EQ(one.text, single);
}

TEST_F(MsgFile, MailboxesStreamTheirMessages) {
  const string box =
      "From a@example.org Mon Jan  1 00:00:00 2024\n"
      "Subject: one\n\n>From here on, quoted.\n>>From twice.\nFrom inside a paragraph stays.\n\n"
      "From b@example.org Mon Jan  1 00:00:01 2024\r\n"
      "Subject: two\r\n\r\nbody two\r\n\r\n"
      "From c@example.org Mon Jan  1 00:00:02 2024\n"
      "Subject: three\n\nno final newline";
  const string path = file("box.mbox", box);
  mf::MboxReader reader(path);
  std::vector<string> got;
  for (string m; reader.next(m);) got.push_back(m);
  EXPECT_EQ(got, (std::vector<string>{
                     "Subject: one\n\nFrom here on, quoted.\n>From twice.\nFrom inside a paragraph stays.\n",
                     "Subject: two\r\n\r\nbody two\r\n", "Subject: three\n\nno final newline"}));

  const mf::Opened opened = mf::open_message(path);
  EXPECT_EQ(opened.format, mf::Format::mbox);
  EXPECT_EQ(opened.messages, 3u);
  EXPECT_EQ(opened.text, got[0]);
}

TEST_F(MsgFile, MailboxEdges) {
  const std::pair<string, std::vector<string>> cases[] = {
      {"", {}},
      {"\n\n", {}},                                                   // blank lines only
      {"\n\nFrom a x\nSubject: s\n", {"Subject: s\n"}},               // blank lines before the first
      {"Subject: before\n\nFrom a x\nSubject: s\n", {"Subject: before\n", "Subject: s\n"}},
      {"From a x\nFrom b x\n", {"From b x\n"}},                       // no empty line: no separator
      {"From a x\n\nFrom b x\n", {"", ""}},                           // two empty messages
      {"From a x\n>>>From deep\n>Fromage\n", {">>From deep\n>Fromage\n"}},
      {"From a x\r\nS: 1\r\n\r\nFrom b x\r\nS: 2\r\n", {"S: 1\r\n", "S: 2\r\n"}},
  };
  for (const auto& [box, expected] : cases) {
    mf::MboxReader reader(file("edge.mbox", box));
    std::vector<string> got;
    for (string m; reader.next(m);) got.push_back(m);
    EXPECT_EQ(got, expected) << box;
    // A mailbox already in memory splits alike.
    mf::MboxReader in_memory(mf::MboxReader::InMemory{}, box);
    std::vector<string> from_memory;
    for (string m; in_memory.next(m);) from_memory.push_back(m);
    EXPECT_EQ(from_memory, expected) << box;
  }
}

// The window's worker gets the bytes of the file, not the file: they open as the
// file does, whatever the format.
TEST_F(MsgFile, BytesOpenAsTheirFileDoes) {
  const string eml = eml_twin();
  const std::pair<const char*, string> cases[] = {
      {"text with a byte-order mark", "\xEF\xBB\xBF" + eml},
      {"ill-formed UTF-8", "caf\xe9 \xe2\x82x"},
      {"one message behind a separator", "From someone@example.org Mon Jan  1 00:00:00 2024\n" + eml},
      {"a mailbox", "From a x\nSubject: one\n\nbody\n\nFrom b x\r\nSubject: two\r\n\r\nbody two\r\n"},
      {"an Outlook message", msg_writer::write(with_transport_headers())},
      {"nothing", ""},
  };
  for (const auto& [what, bytes] : cases) {
    const mf::Opened from_file = mf::open_message(file("same", bytes));
    const mf::Opened from_bytes = mf::open_bytes(bytes);
    EXPECT_EQ(from_bytes.format, from_file.format) << what;
    EXPECT_EQ(from_bytes.messages, from_file.messages) << what;
    EXPECT_EQ(from_bytes.text, from_file.text) << what;
  }
  // A damaged container fails alike.
  string damaged = msg_writer::write(with_transport_headers());
  damaged.resize(damaged.size() / 2);
  EXPECT_THROW(mf::open_bytes(damaged), mf::OpenError);
  EXPECT_THROW(mf::open_message(file("damaged.msg", damaged)), mf::OpenError);
}

TEST_F(MsgFile, UnreadableFilesSayWhy) {
  const auto reason = [](const string& path) {
    try {
      mf::open_message(path);
    } catch (const mf::OpenError& e) {
      return string(e.what());
    }
    return string("opened");
  };
  EXPECT_EQ(reason((dir_ / "missing.eml").string()), "No such file or directory");
  EXPECT_EQ(reason(dir_.string()), "Is a directory");
  const string locked = file("locked.eml", eml_twin());
  fs::permissions(locked, fs::perms::none);
  if (::geteuid() != 0) {
    EXPECT_EQ(reason(locked), "Permission denied");
  }
}
