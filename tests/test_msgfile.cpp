// The reader of saved message files: Outlook .msg files made here with libgsf's
// compound-file writer (and directories of hostile shapes built directly), the
// compressed RTF decoder on published examples, mailboxes and files that cannot be
// read.
#include "quenbase/msgfile.hpp"
#include "quenbase/msgfile/files_p.hpp"
#include "quenbase/msgfile/mapi_p.hpp"
#include "quenbase/msgfile/rtf_p.hpp"
#include "quenbase/mime.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"
#include "tests/support/cfb_shapes.hpp"
#include "tests/support/msg_writer.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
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

// What keeps a rebuilt message from being plain MIME that any parser reads alike:
// header lines that are no fields, a multipart without parts or without its
// closing delimiter, an attached message that is not one message, a top part that
// calls itself an attachment, text that is not UTF-8.
std::vector<string> mime_defects(const string& text) {
  std::vector<string> defects;
  if (!quenbase::text::is_valid_utf8(text)) defects.push_back("not UTF-8");
  const auto check_header_block = [&](std::string_view entity) {
    for (std::size_t pos = 0; pos < entity.size();) {
      std::size_t end = entity.find("\r\n", pos);
      if (end == std::string_view::npos) end = entity.size();
      const std::string_view line = entity.substr(pos, end - pos);
      if (line.empty()) return;
      const auto colon = line.find(':');
      if (line[0] != ' ' && line[0] != '\t' && (colon == std::string_view::npos || colon == 0))
        defects.push_back("not a header field: " + string(line));
      pos = end + 2;
    }
  };
  const auto walk = [&](auto&& self, const quenbase::mime::ParsedMessage& part, bool top, std::string_view raw) -> void {
    if (top) {
      check_header_block(raw);
      if (part.header_value("Content-Disposition")) defects.push_back("a message that is an attachment");
      if (!part.header_value("MIME-Version")) defects.push_back("no MIME-Version");
    }
    const string type = part.content_type();
    if (type.starts_with("multipart/")) {
      if (part.subparts().empty()) defects.push_back("a multipart without parts");
      const string params = part.header_value("Content-Type").value_or("");
      const auto b = params.find("boundary=\"");
      if (b == string::npos) defects.push_back("a multipart without a boundary");
      else if (raw.find("--" + params.substr(b + 10, params.find('"', b + 10) - b - 10) + "--") == std::string_view::npos)
        defects.push_back("a multipart without its closing delimiter");
    }
    if (type == "message/rfc822" && part.subparts().size() != 1) defects.push_back("an attached message that is not one");
    for (const auto& sub : part.subparts()) self(self, sub, type == "message/rfc822", raw);
  };
  walk(walk, quenbase::mime::parse_message(text), true, text);
  return defects;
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

// Without a plain body the RTF body is the message's only one, and a damaged one
// refuses the file as above; beside a plain body it gives way to that.
TEST_F(MsgFile, AnRtfBodyThatFailsItsCheckGivesWayToThePlainBody) {
  string broken = msg_writer::compress_literally(ENCAPSULATED);
  broken[40] ^= 0x55;
  Node m;
  m.unicode(0x0037, "Security notice").unicode(0x0C1F, "alerts@mybank.example").unicode(0x1000, PLAIN).binary(0x1009, broken);
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_NE(text.find(PLAIN), string::npos) << text;
  EXPECT_EQ(text.find("text/html"), string::npos) << text;
}

// A part of the file that is no body: the strings of lines between the parts.
std::vector<const quenbase::mime::ParsedMessage*> parts_of_type(const quenbase::mime::ParsedMessage& m, std::string_view type) {
  std::vector<const quenbase::mime::ParsedMessage*> out;
  for (const auto* p : m.all_parts())
    if (p->content_type() == type) out.push_back(p);
  return out;
}

// What the file holds reaches the rebuilt message: attachment contents, the
// Content-ID of a picture that the HTML shows (then inline, not an attachment),
// blind copies, and an attached message as a message of its own, three deep.
TEST_F(MsgFile, RebuiltMessagesCarryWhatTheFileHolds) {
  Node m;
  m.unicode(0x0037, "Invoice").unicode(0x0C1F, "billing@vendor.example").unicode(0x1000, PLAIN);
  m.binary(0x1013, "<p><img src=\"cid:logo@vendor\"> Pay now</p>");
  Node pdf = attachment("invoice.pdf", "application/pdf");
  const string pdf_bytes = "%PDF-1.4\n" + string(3000, 'x') + "\n/URI (https://bit.ly/pay)\n%%EOF\n";
  pdf.binary(0x3701, pdf_bytes);
  Node logo = attachment("logo.gif", "image/gif");
  logo.binary(0x3701, "GIF89a-picture").unicode(0x3712, "logo@vendor");
  Node unshown = attachment("terms.txt", "text/plain");
  unshown.binary(0x3701, "terms").unicode(0x3712, "<terms@vendor>");
  Node to, bcc;
  to.unicode(0x3001, "Customer").unicode(0x39FE, "you@example.org").integer(0x0C15, 1);
  bcc.unicode(0x3001, "Archive").unicode(0x39FE, "archive@vendor.example").integer(0x0C15, 3);
  m.recipients = {to, bcc};
  // Messages attached inside each other, four deep: three are read.
  Node deepest;
  deepest.unicode(0x0037, "Level 4").unicode(0x1000, "four\r\n");
  for (int level = 3; level >= 1; --level) {
    Node holder;
    holder.unicode(0x3001, "Level " + std::to_string(level)).integer(0x3705, 5);
    holder.embedded = {deepest};
    Node next;
    next.unicode(0x0037, "Level " + std::to_string(level)).unicode(0x1000, "level " + std::to_string(level) + "\r\n");
    next.attachments = {holder};
    deepest = next;
  }
  Node forwarded;
  forwarded.unicode(0x3001, "Level 1").integer(0x3705, 5);
  forwarded.embedded = {deepest};
  m.attachments = {pdf, logo, unshown, forwarded};
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_EQ(mime_defects(text), std::vector<string>{});
  const auto parsed = quenbase::mime::parse_message(text);
  EXPECT_EQ(parsed.header_value("Bcc"), "Archive <archive@vendor.example>");

  const auto pdfs = parts_of_type(parsed, "application/pdf");
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_EQ(pdfs[0]->text_content(), pdf_bytes);
  EXPECT_EQ(pdfs[0]->header_value("Content-Disposition"), "attachment; filename=\"invoice.pdf\"");

  const auto gifs = parts_of_type(parsed, "image/gif");
  ASSERT_EQ(gifs.size(), 1u);
  EXPECT_EQ(gifs[0]->text_content(), "GIF89a-picture");
  EXPECT_EQ(gifs[0]->header_value("Content-ID"), "<logo@vendor>");
  EXPECT_EQ(gifs[0]->header_value("Content-Disposition"), "inline; filename=\"logo.gif\"");
  // A Content-ID that the HTML does not show stays on an attachment.
  const auto texts = parts_of_type(parsed, "text/plain");
  const auto terms = std::find_if(texts.begin(), texts.end(), [](const auto* p) { return p->file_name() == "terms.txt"; });
  ASSERT_NE(terms, texts.end());
  EXPECT_EQ((*terms)->header_value("Content-ID"), "<terms@vendor>");
  EXPECT_EQ((*terms)->header_value("Content-Disposition"), "attachment; filename=\"terms.txt\"");

  // Levels 1 to 3 are messages; level 4 lies past the depth and stays an
  // attachment without content.
  const auto attached = parts_of_type(parsed, "message/rfc822");
  ASSERT_EQ(attached.size(), 3u);
  for (int level = 1; level <= 3; ++level) {
    ASSERT_EQ(attached[static_cast<std::size_t>(level - 1)]->subparts().size(), 1u);
    EXPECT_EQ(attached[static_cast<std::size_t>(level - 1)]->subparts()[0].header_value("Subject"), "Level " + std::to_string(level));
  }
  EXPECT_EQ(text.find("four"), string::npos);
}

// An appointment or a meeting request keeps its place and times, as the header
// rows a mail program shows above such an item; the place is a named property,
// found through the file's named-property map. Other messages get neither.
TEST_F(MsgFile, AnAppointmentKeepsItsPlaceAndTimes) {
  const string appointment_guid("\x02\x20\x06\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  const string other_guid(16, '\x11');
  const auto entry = [](std::uint32_t lid, std::uint16_t guid_index, std::uint16_t prop_index) {
    string e;
    for (int i = 0; i < 4; ++i) e += static_cast<char>((lid >> (8 * i)) & 0xFF);
    const std::uint16_t kind = static_cast<std::uint16_t>(guid_index << 1);
    e += static_cast<char>(kind & 0xFF);
    e += static_cast<char>(kind >> 8);
    e += static_cast<char>(prop_index & 0xFF);
    e += static_cast<char>(prop_index >> 8);
    return e;
  };
  // 0x8208 (the place) is 0x8003 under the appointment GUID; the same number
  // under another GUID, at 0x8001, is some other property.
  const Node::Storage names{"__nameid_version1.0",
                            {{"__substg1.0_00020102", other_guid + appointment_guid},
                             {"__substg1.0_00030102", entry(0x8208, 3, 1) + entry(0x8208, 4, 3)},
                             {"__substg1.0_00040102", ""}}};
  constexpr std::uint64_t HOUR = 36000000000ULL;
  for (const char* kind : {"IPM.Schedule.Meeting.Request", "IPM.Note"}) {
    Node m;
    m.unicode(0x001A, kind).unicode(0x0037, "Quarterly review").unicode(0x0C1F, "boss@example.org").unicode(0x1000, PLAIN);
    m.unicode(0x8001, "not the place").unicode(0x8003, "Room 4 \u00b7 Building B");
    m.time(0x0060, JAN_2024 + 10 * HOUR).time(0x0061, JAN_2024 + 11 * HOUR);
    m.storages = {names};
    const auto parsed = quenbase::mime::parse_message(mf::outlook_message(msg_writer::write(m)));
    if (string(kind) == "IPM.Note") {
      EXPECT_EQ(parsed.header_value("Where"), std::nullopt);
      EXPECT_EQ(parsed.header_value("When"), std::nullopt);
      continue;
    }
    EXPECT_EQ(parsed.header_value("Where"), "Room 4 \u00b7 Building B");
    EXPECT_EQ(parsed.header_value("When"), "Mon, 01 Jan 2024 10:00:00 +0000 - Mon, 01 Jan 2024 11:00:00 +0000");
  }
}

// Stored headers that lack the sender, the recipients or the subject (a cut or
// damaged block) get them from the file's own properties; present ones are kept.
TEST_F(MsgFile, StoredHeadersThatLackFieldsAreFilledFromProperties) {
  struct Case {
    const char* stored;
    const char* field;
    const char* want;
  };
  const Case cases[] = {
      {"Received: from x by y; Mon, 1 Jan 2024 00:00:00 +0000\r\nTo: you@example.org\r\n\r\n", "From",
       "Service <service@bank-secure.top>"},
      {"From: a@example.org\r\nSub\xe8\xa1\xaa" "ect: damaged\r\n\r\n", "Subject", "Konto gesperrt"},
      {"From: a@example.org\r\nSubject: Kept\r\n\r\n", "To", "You <you@example.org>"},
      {"From: a@example.org\r\nSubject: Kept\r\n\r\n", "Cc", "Team <team@example.org>"},
      {"From: a@example.org\r\nSubject: Kept\r\n\r\n", "Date", "Mon, 01 Jan 2024 00:00:00 +0000"},
      {"From: Kept <kept@example.org>\r\nSubject: Kept\r\nTo: kept@example.org\r\n\r\n", "From", "Kept <kept@example.org>"},
      {"From: Kept <kept@example.org>\r\nSubject: Kept\r\nTo: kept@example.org\r\n\r\n", "To", "kept@example.org"},
  };
  for (const Case& c : cases) {
    Node m;
    m.unicode(0x007D, c.stored).unicode(0x0037, "Konto gesperrt").unicode(0x0C1A, "Service");
    m.unicode(0x5D01, "service@bank-secure.top").time(0x0039, JAN_2024).unicode(0x1000, PLAIN);
    Node to, cc;
    to.unicode(0x3001, "You").unicode(0x39FE, "you@example.org").integer(0x0C15, 1);
    cc.unicode(0x3001, "Team").unicode(0x39FE, "team@example.org").integer(0x0C15, 2);
    m.recipients = {to, cc};
    const string text = mf::outlook_message(msg_writer::write(m));
    const auto parsed = quenbase::mime::parse_message(text);
    EXPECT_EQ(parsed.header_values(c.field), std::vector<string>{c.want}) << c.stored << "\n" << text;
  }
}

// Every line of a rebuilt message fits in 998 octets and ends in CRLF: long body
// lines go quoted-printable (and read back the same), a CR inside a stored
// header folds it or goes, an over-long stored header is folded.
TEST_F(MsgFile, RebuiltMessagesHaveNoOverlongLinesAndNoBareLineBreaks) {
  const string long_line = "<p>" + string(30000, 'a') + " caf\u00e9 = 1 \t</p>";
  // (A body's last line break belongs to the boundary after it, so none here.)
  const string body = "first\r\n" + long_line + "\r\nlast\rline";
  string long_header;
  for (int i = 0; i < 30; ++i) long_header += (i ? " " : "") + string(60, static_cast<char>('a' + i % 26));
  Node m;
  m.unicode(0x007D,
            "From: a@example.org\r\nSubject: one\rtwo\r\nX-Folded: one\r two\r\nX-Long: " + long_header +
                "\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n\r\n")
      .unicode(0x1000, body)
      .integer(0x3FDE, 65001)
      .binary(0x1013, long_line);
  const string text = mf::outlook_message(msg_writer::write(m));
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, string::npos) << "no CRLF at the end";
    const std::string_view line(text.data() + pos, end - pos);
    EXPECT_LE(line.size(), 998u);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos) << line.substr(0, 80);
    pos = end + 2;
  }
  const auto parsed = quenbase::mime::parse_message(text);
  EXPECT_EQ(parsed.header_value("Subject"), "onetwo");
  EXPECT_EQ(parsed.header_value("X-Folded"), "one two");
  EXPECT_TRUE(parsed.header_value("X-Long") == long_header) << "the folded header reads as it was";
  EXPECT_EQ(parsed.header_value("Date"), "Mon, 1 Jan 2024 00:00:00 +0000");
  const auto plain = parts_of_type(parsed, "text/plain"), html = parts_of_type(parsed, "text/html");
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(html.size(), 1u);
  const string plain_back = plain[0]->text_content(), html_back = html[0]->text_content();
  EXPECT_TRUE(plain_back == body) << plain_back.size() << " bytes, not " << body.size();
  EXPECT_TRUE(html_back == long_line) << html_back.size() << " bytes, not " << long_line.size();
  EXPECT_EQ(plain[0]->header_value("Content-Transfer-Encoding"), "quoted-printable");

  // Text mostly beyond ASCII would triple as quoted-printable: it goes base64.
  string cyrillic;
  for (int i = 0; i < 2000; ++i) cyrillic += "\u041f\u0440\u0438\u0432\u0435\u0442 ";
  Node r;
  r.unicode(0x0037, "Long").unicode(0x1000, cyrillic);
  const string russian = mf::outlook_message(msg_writer::write(r));
  const auto parsed_russian = quenbase::mime::parse_message(russian);
  const auto body_part = parts_of_type(parsed_russian, "text/plain");
  ASSERT_EQ(body_part.size(), 1u);
  EXPECT_EQ(body_part[0]->header_value("Content-Transfer-Encoding"), "base64");
  EXPECT_TRUE(body_part[0]->text_content() == cyrillic);
  EXPECT_LT(russian.size(), cyrillic.size() * 3 / 2);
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
  expect_error(good.substr(0, 300), "a file cut inside its header");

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
    mf::MboxReader in_memory(box, mf::MboxReader::InMemory::bytes);
    std::vector<string> from_memory;
    for (string m; in_memory.next(m);) from_memory.push_back(m);
    EXPECT_EQ(from_memory, expected) << box;
  }
}

namespace {

string open_error(const string& path, std::size_t limit = mf::MAX_FILE_BYTES) {
  try {
    mf::open_message(path, limit);
  } catch (const mf::OpenError& e) {
    return string(e.what());
  }
  return "opened";
}

string bytes_error(const string& bytes) {
  try {
    mf::open_bytes(bytes);
  } catch (const mf::OpenError& e) {
    return string(e.what());
  }
  return "opened";
}

// Bytes as compressed data looks: no pattern, every value as likely.
string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace

TEST_F(MsgFile, UnreadableFilesSayWhy) {
  const auto reason = [](const string& path) { return open_error(path); };
  EXPECT_EQ(reason((dir_ / "missing.eml").string()), "No such file or directory");
  EXPECT_EQ(reason(dir_.string()), "Is a directory");
  const string locked = file("locked.eml", eml_twin());
  fs::permissions(locked, fs::perms::none);
  if (::geteuid() != 0) {
    EXPECT_EQ(reason(locked), "Permission denied");
  }
}

// What is no regular file is refused from one open that does not block and the
// fstat of what it opened: a named pipe with no writer would otherwise hang.
TEST_F(MsgFile, OnlyRegularFilesAreRead) {
  const string fifo = (dir_ / "waiting.eml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_error(fifo), "a named pipe, not a file");

  const string socket_path = (dir_ / "s.eml").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() < sizeof addr.sun_path) {
    socket_path.copy(addr.sun_path, socket_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(open_error(socket_path), "a socket, not a file");
  }
  ::close(sock);

  EXPECT_EQ(open_error("/dev/zero"), "a device, not a file");
  EXPECT_EQ(open_error("/dev/null"), "a device, not a file");
  string bytes = "old";
  EXPECT_THROW(mf::read_file(fifo, bytes), mf::OpenError);
  EXPECT_THROW(mf::MboxReader{fifo}, mf::OpenError);
}

TEST_F(MsgFile, TooLargeFilesAreRefusedWithTheirSize) {
  const string eml = eml_twin();
  const string path = file("big.eml", eml + string(3000, 'x'));
  const std::size_t size = fs::file_size(path);
  EXPECT_EQ(open_error(path, 999), "too large: " + quenbase::text::size_in_words(size) + " (the limit is 999 bytes)");
  EXPECT_EQ(open_error(path, size), "opened");  // the limit itself is allowed
}

// Standard input may be a pipe: read to its end, but never past the limit.
TEST_F(MsgFile, StandardInputIsReadAsAStream) {
  const auto read_stdin = [](const string& fed, std::size_t limit) {
    int fds[2];
    if (::pipe(fds) != 0) return string("no pipe");
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    // A pipe holds 64 KB; more would need a writer thread.
    const bool written = ::write(fds[1], fed.data(), fed.size()) == static_cast<ssize_t>(fed.size());
    ::close(fds[1]);
    string got;
    try {
      mf::read_file("-", got, limit);
    } catch (const mf::OpenError& e) {
      got = string("error: ") + e.what();
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    return written ? got : string("not written");
  };
  const string eml = eml_twin();
  EXPECT_EQ(read_stdin(eml, eml.size()), eml);
  EXPECT_EQ(read_stdin(eml, eml.size() - 1), "error: too large: more than " + quenbase::text::size_in_words(eml.size() - 1) + " (the limit)");
  EXPECT_EQ(read_stdin("", 100), "");
}

// Files that are no message are refused by their content, whatever their name;
// real messages, with their stray control bytes and legacy character sets, pass.
TEST_F(MsgFile, WhatIsNoMessageIsRefused) {
  const string png = string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + noise(20000, 1);
  const string zip = string("PK\x03\x04\x14\0\0\0\x08\0", 10) + noise(3000, 2);
  string utf16_no_bom;
  for (const char c : eml_twin()) utf16_no_bom += string{c, '\0'};
  const string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  const string good_msg = msg_writer::write(with_transport_headers());
  string one_byte_changed = good_msg;
  one_byte_changed[3] = 'X';
  string two_bytes_changed = good_msg;
  two_bytes_changed[0] = two_bytes_changed[7] = ' ';
  const string binary = "not a message: binary data, such as a picture or an archive";
  const string near = "damaged Outlook message: its signature is wrong";
  const std::pair<string, string> refused[] = {
      {"", "not a message: the file is empty"},
      {png, binary},
      {zip, binary},
      {noise(100, 3), binary},
      {utf16_no_bom, binary},
      {one_byte_changed, near},
      {two_bytes_changed, near},
      {signature.substr(0, 5), near},  // cut at its very start
      {"\xD0\xCF\x11\xE0\xA1\xB1" + string("\0\0", 2) + eml_twin(), near},
  };
  for (const auto& [bytes, why] : refused) {
    EXPECT_EQ(bytes_error(bytes), why) << bytes.size() << ": " << bytes.substr(0, 16);
    string scratch;
    EXPECT_THROW(mf::message_view(bytes, scratch), mf::OpenError);
  }
  EXPECT_EQ(open_error(file("picture.eml", png)), binary);

  // A header block with stray NULs, as a torture test has them.
  string nuls = "From: a@example.org\r\nSubject: nul\0in\0the\0subject\r\nX-Odd: \0\0\0\0\0\0\0\0\0\0\r\n\r\nbody\r\n";
  nuls.resize(610, 'x');
  // A body in raw Shift-JIS, almost all of it ill-formed as UTF-8.
  string sjis = "Subject: hello\r\n\r\n";
  while (sjis.size() < 9000) sjis += "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67";
  // yEnc: eight-bit data with some control bytes left in.
  string yenc = "Subject: file\r\n\r\n=ybegin line=128 size=900 name=a.bin\r\n";
  for (int i = 0; yenc.size() < 4000; ++i) yenc += static_cast<char>(i % 20 == 0 ? 0x01 : 0x80 + i % 100);
  const string passed[] = {nuls, sjis, yenc, "\n", "\xEF\xBB\xBF", "caf\xe9", "Subject: x\r\n\x1b$B$3$s\x1b(B\r\n"};
  for (const string& bytes : passed) EXPECT_EQ(bytes_error(bytes), "opened") << bytes.substr(0, 16);
  EXPECT_EQ(mf::open_bytes(nuls).text, nuls);
}

TEST_F(MsgFile, Utf16WithItsByteOrderMarkIsText) {
  const string text = "Subject: \u00dcbung \u65e5\U0001F600\r\n\r\nbody\r\n";
  string le = "\xFF\xFE", be = "\xFE\xFF";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = quenbase::text::next_code_point(text, i);
    const auto unit = [&](char16_t u) {
      le += string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      be += string{static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    };
    if (cp >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
  for (const string& bytes : {le, be}) {
    const mf::Opened opened = mf::open_message(file("u16.txt", bytes));
    EXPECT_EQ(opened.format, mf::Format::text);
    EXPECT_EQ(opened.text, text);
    EXPECT_EQ(mf::message_text(bytes), text);
  }
}

// The window reads a file's bytes and has them opened elsewhere: the two halves
// give what open_message gives, for every format.
TEST_F(MsgFile, BytesOpenAsTheFileDoes) {
  const string box = "From a x\n" + eml_twin() + "\nFrom b x\nSubject: two\n\nbody\n";
  for (const string& bytes : {msg_writer::write(with_transport_headers()), box, eml_twin()}) {
    const string path = file("any", bytes);
    string read;
    mf::read_file(path, read);
    EXPECT_EQ(read, bytes);
    const mf::Opened a = mf::open_bytes(read), b = mf::open_message(path);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.messages, b.messages);
  }
  EXPECT_EQ(mf::open_bytes(box).messages, 2u);
}

// Cut anywhere, a file is refused, never read as a shorter message. The
// directory comes last in these files, so the first cuts take its sectors, and
// with them recipients, attachments and streams that would otherwise just vanish.
TEST_F(MsgFile, EveryTruncationIsRefused) {
  Node m = with_transport_headers();
  for (int i = 0; i < 6; ++i) {
    Node to;
    to.unicode(0x3001, "Recipient " + std::to_string(i)).unicode(0x39FE, "r" + std::to_string(i) + "@example.org");
    m.recipients.push_back(to);
  }
  m.attachments = {attachment("invoice.exe"), attachment("notes.txt")};
  m.attachments[1].binary(0x3701, string(5000, 'n'));  // a stream of whole sectors, not mini sectors
  const string good = msg_writer::write(m);
  ASSERT_NO_THROW(mf::outlook_message(good));
  std::size_t read_anyway = 0;
  for (std::size_t cut = good.size() - 1; cut > 0; cut -= std::min<std::size_t>(cut, cut > good.size() - 2048 ? 64 : 509)) {
    try {
      mf::outlook_message(good.substr(0, cut));
      ++read_anyway;
      ADD_FAILURE() << "cut to " << cut << " of " << good.size() << " bytes, it was read";
    } catch (const mf::OpenError& e) {
      EXPECT_TRUE(string(e.what()).starts_with("damaged Outlook message: ")) << e.what();
    }
  }
  EXPECT_EQ(read_anyway, 0u);
}

// Outlook scatters the directory through the file, so a cut can take directory
// sectors and leave the allocation table whole: a lenient reader then reads the entries it
// still has and drops the rest without a word, and the message loses recipients.
// The file here is laid out that way: its allocation table first, the sector with
// its last directory entries at the very end.
TEST_F(MsgFile, ACutThatTakesDirectorySectorsIsRefused) {
  Node m;
  m.unicode(0x0037, "Your account is on hold").unicode(0x0C1F, "service@paypa1-secure.top").unicode(0x1000, PLAIN);
  for (int i = 0; i < 12; ++i) {
    Node to;
    to.unicode(0x3001, "Recipient " + std::to_string(i)).unicode(0x39FE, "r" + std::to_string(i) + "@example.org");
    m.recipients.push_back(to);
  }
  string file = msg_writer::write(m);
  const std::uint32_t sectors = static_cast<std::uint32_t>(file.size() / 512 - 1);
  const auto le32_at = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
    return v;
  };
  ASSERT_EQ(le32_at(0x2C), 1u) << "one allocation sector";
  file = msg_writer::swap_sectors(file, le32_at(0x4C), 0);
  const std::vector<std::uint32_t> dir = msg_writer::chain(file, msg_writer::directory_start(file));
  ASSERT_GE(dir.size(), 3u);
  ASSERT_NE(dir.back(), sectors - 1);
  file = msg_writer::swap_sectors(file, dir.back(), sectors - 1);
  const string whole = mf::outlook_message(file);
  EXPECT_EQ(whole, mf::outlook_message(msg_writer::write(m))) << "the same container, laid out otherwise";
  ASSERT_NE(whole.find("r11@example.org"), string::npos);

  try {
    const string text = mf::outlook_message(file.substr(0, file.size() - 512));
    ADD_FAILURE() << "a file cut short was read as " << text;
  } catch (const mf::OpenError& e) {
    EXPECT_EQ(string(e.what()), "damaged Outlook message: its directory lies partly past the end of the file (it may have been cut short)");
  }
}

// Directories of every shape, far past where a recursive reader runs out of
// stack (35,000 entries chained through their sibling links), read in one pass:
// each attachment comes out, and entries of other names are passed over.
TEST(OutlookContainer, DirectoriesOfEveryShapeAreRead) {
  using cfb_shapes::Names;
  using cfb_shapes::Shape;
  constexpr std::uint32_t ENTRIES = 36000;
  for (const Shape shape : {Shape::right_chain, Shape::left_chain, Shape::balanced, Shape::nested}) {
    for (const Names names : {Names::recipients, Names::attachments, Names::storages, Names::streams}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << ", names " << static_cast<int>(names));
      string text;
      try {
        text = mf::open_bytes(cfb_shapes::build(ENTRIES, shape, names)).text;
      } catch (const mf::OpenError& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      std::size_t attachments = 0;
      for (std::size_t at = text.find("Content-Disposition: attachment"); at != string::npos;
           at = text.find("Content-Disposition: attachment", at + 1))
        ++attachments;
      // Nested storages are one attachment holding the rest, which no message reads.
      const std::size_t want = names != Names::attachments ? 0 : shape == Shape::nested ? 1 : ENTRIES;
      EXPECT_EQ(attachments, want);
    }
  }
}

// A chain that loops back on itself is told from two chains that share a
// sector: each refusal gives the true reason.
TEST_F(MsgFile, LoopsAndOverlapsAreToldApart) {
  const string good = msg_writer::write(with_transport_headers());
  const auto le32_at = [](const string& f, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(f[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const auto put32 = [](string& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto sector_at = [](std::uint32_t s) { return (std::size_t{s} + 1) * 512; };
  const auto reason = [](const string& f) {
    try {
      mf::outlook_message(f);
      return string("read");
    } catch (const mf::OpenError& e) {
      return string(e.what());
    }
  };
  // The plain body's first mini sector points back to itself.
  static std::uint32_t body_start = 0;
  string loop = good;
  ASSERT_TRUE(msg_writer::patch_entry(loop, "__substg1.0_1000001F", [](char* e) {
    body_start = static_cast<unsigned char>(e[116]) | (static_cast<unsigned char>(e[117]) << 8);
  }));
  ASSERT_LT(body_start, 128u) << "in the first sector of the mini allocation table";
  const std::uint32_t mini_fat = le32_at(loop, 0x3C);
  put32(loop, sector_at(mini_fat) + 4 * body_start, body_start);
  EXPECT_EQ(reason(loop), "damaged Outlook message: a stream goes round in a circle");
  // The subject's stream starts where the plain body's does.
  string shared = good;
  ASSERT_TRUE(msg_writer::patch_entry(shared, "__substg1.0_0037001F", [](char* e) {
    e[116] = static_cast<char>(body_start & 0xFF);
    e[117] = static_cast<char>(body_start >> 8);
    e[118] = e[119] = 0;
  }));
  EXPECT_EQ(reason(shared), "damaged Outlook message: two streams overlap");
  // The directory's last sector leads back to its first.
  string circle = good;
  const std::vector<std::uint32_t> dir = msg_writer::chain(circle, msg_writer::directory_start(circle));
  ASSERT_GE(dir.size(), 2u);
  const std::uint32_t fat = le32_at(circle, 0x4C);
  put32(circle, sector_at(fat) + 4 * dir.back(), dir.front());
  EXPECT_EQ(reason(circle), "damaged Outlook message: its directory goes round in a circle");
}

// A version 4 header promises 4096-byte sectors: a file shorter than its first
// sector is cut short inside its header, whatever its length.
TEST(OutlookContainer, AShortVersion4FileIsCutShortInsideItsHeader) {
  for (const std::size_t size : {512u, 513u, 2048u, 4095u}) {
    string file = cfb_shapes::build(4, cfb_shapes::Shape::balanced, cfb_shapes::Names::attachments);
    file.resize(size, '\0');
    file[0x1A] = 4;
    file[0x1E] = 12;
    try {
      mf::outlook_message(file);
      ADD_FAILURE() << size << " bytes were read";
    } catch (const mf::OpenError& e) {
      EXPECT_EQ(string(e.what()), "damaged Outlook message: it is cut short inside its header") << size;
    }
  }
}

// A damaged byte in the name of a recipient, an attachment, the property stream
// (which holds the date) or a value stream would drop that part without a word:
// the file is refused instead. Entries of other programs' names are passed over.
TEST_F(MsgFile, ADamagedNameInTheDirectoryRefusesTheFile) {
  Node m = with_transport_headers();
  m.time(0x0039, JAN_2024);
  Node to;
  to.unicode(0x3001, "You").unicode(0x39FE, "you@example.org");
  m.recipients = {to};
  m.attachments = {attachment("invoice.exe")};
  const string good = msg_writer::write(m);
  ASSERT_NO_THROW(mf::outlook_message(good));
  static void (*const flip_third)(char*) = [](char* e) { e[4] = 'X'; };                        // "__X…"
  static void (*const cjk_fifth)(char*) = [](char* e) { e[8] = '\x6a'; e[9] = '\x88'; };       // "Sub衪ect"-like
  static void (*const hex_digit)(char*) = [](char* e) { e[2 * 19] = 'G'; };                    // "…_003G001F"
  static void (*const first_two)(char*) = [](char* e) { e[0] = 'x'; e[2] = 'y'; };             // "xyrecip…"
  const std::pair<const char*, void (*)(char*)> cases[] = {
      {"__recip_version1.0_#00000000", flip_third},
      {"__attach_version1.0_#00000000", cjk_fifth},
      {"__properties_version1.0", first_two},
      {"__substg1.0_0037001F", hex_digit},
      {"__recip_version1.0_#00000000", first_two},
  };
  for (const auto& [name, patch] : cases) {
    string file = good;
    ASSERT_TRUE(msg_writer::patch_entry(file, name, patch)) << name;
    try {
      mf::outlook_message(file);
      ADD_FAILURE() << "read with " << name << " damaged";
    } catch (const mf::OpenError& e) {
      EXPECT_EQ(string(e.what()), "damaged Outlook message: a name in its directory is damaged, so a part of the message cannot be read")
          << name;
    }
  }
  // An attached message's storage renamed into another property's name.
  Node holder;
  holder.unicode(0x3001, "Forwarded").integer(0x3705, 5);
  holder.embedded = {with_transport_headers()};
  Node outer = with_transport_headers();
  outer.attachments = {holder};
  string lost = msg_writer::write(outer);
  ASSERT_NO_THROW(mf::outlook_message(lost));
  ASSERT_TRUE(msg_writer::patch_entry(lost, "__substg1.0_3701000D", [](char* e) { e[2 * 19] = 'E'; }));
  try {
    mf::outlook_message(lost);
    ADD_FAILURE() << "read without its attached message";
  } catch (const mf::OpenError& e) {
    EXPECT_EQ(string(e.what()), "damaged Outlook message: an attached message is missing from its directory");
  }

  // Another program's entry, as office programs add to the files they touch.
  string foreign = good;
  ASSERT_TRUE(msg_writer::patch_entry(foreign, "__substg1.0_1000001F", [](char* e) {
    const std::string_view name = "MsoDataStore";
    std::fill(e, e + 64, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) e[2 * i] = name[i];
    e[64] = static_cast<char>(2 * (name.size() + 1));
  }));
  string text;
  ASSERT_NO_THROW(text = mf::outlook_message(foreign));
  EXPECT_EQ(text.find(PLAIN), string::npos) << "the plain body's stream is now another program's";
}

// 8-bit strings take the first code page that the message gives: its own, its
// RTF body's, its locale's, its Internet code page's (a 7-bit transport encoding
// as the code page its language is stored in), else 1252.
TEST_F(MsgFile, EightBitStringsFollowTheCodePageOrder) {
  const string sjis_title = "\x93\xfa\x96\x7b\x8c\xea Non Unicode \x83\x5e\x83\x43\x83\x67\x83\x8b";
  const string japanese = "\u65e5\u672c\u8a9e Non Unicode \u30bf\u30a4\u30c8\u30eb";
  const string rtf_932 = msg_writer::compress_literally("{\\rtf1\\ansi\\ansicpg932\\deff0 text}");
  const string rtf_1251 = msg_writer::compress_literally("{\\rtf1\\ansi\\ansicpg1251\\deff0 text}");
  enum : std::uint16_t { CODEPAGE = 0x3FFD, INTERNET = 0x3FDE, MESSAGE_LOCALE = 0x3FF1, LOCALE = 0x66A1, RTF = 0x1009 };
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint16_t, std::int32_t>> numbers;
    string rtf;
    string subject;
  };
  const Case cases[] = {
      {"the message code page first", {{CODEPAGE, 932}, {INTERNET, 1251}, {MESSAGE_LOCALE, 1049}}, rtf_1251, japanese},
      {"then the RTF body's", {{INTERNET, 1251}, {MESSAGE_LOCALE, 1049}}, rtf_932, japanese},
      {"then the message locale", {{INTERNET, 1251}, {MESSAGE_LOCALE, 1041}, {LOCALE, 1049}}, "", japanese},
      {"then the store's locale", {{INTERNET, 1251}, {LOCALE, 1041}}, "", japanese},
      {"ISO-2022-JP as sent, with its locale", {{INTERNET, 50220}, {MESSAGE_LOCALE, 1041}}, "", japanese},
      {"ISO-2022-JP as sent, alone", {{INTERNET, 50220}}, "", japanese},
      {"a transport encoding as the message's own", {{CODEPAGE, 50221}}, "", japanese},
      {"an unknown locale is passed over", {{MESSAGE_LOCALE, 0x7FFF0}, {INTERNET, 932}}, "", japanese},
      {"else 1252", {}, "", "\u201c\u00fa\u2013{\u0152\u00ea Non Unicode \u0192^\u0192C\u0192g\u0192\u2039"},
  };
  for (const Case& c : cases) {
    Node m;
    m.string8(0x0037, sjis_title).unicode(0x1000, PLAIN);
    for (const auto& [id, value] : c.numbers) m.integer(id, value);
    if (!c.rtf.empty()) m.binary(RTF, c.rtf);
    EXPECT_EQ(ph::analyse(mf::outlook_message(msg_writer::write(m))).subject, c.subject) << c.what;
  }

  Node russian;
  russian.string8(0x0037, "\xcf\xf0\xe8\xe2\xe5\xf2").integer(MESSAGE_LOCALE, 1049).unicode(0x1000, PLAIN);
  EXPECT_EQ(ph::analyse(mf::outlook_message(msg_writer::write(russian))).subject, "\u041f\u0440\u0438\u0432\u0435\u0442");
}

// HTML bytes are in the encoding the message was sent in; bytes with the high bit
// set cannot be a 7-bit encoding, so they are read in its stored twin.
TEST_F(MsgFile, HtmlBytesFollowTheInternetCodePage) {
  const std::pair<string, string> cases[] = {
      {"<p>\x1b$B$3$s$K$A$O\x1b(B</p>", "<p>\u3053\u3093\u306b\u3061\u306f</p>"},  // ISO-2022-JP itself
      {"<p>\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd</p>", "<p>\u3053\u3093\u306b\u3061\u306f</p>"},  // Shift-JIS
  };
  for (const auto& [html, expected] : cases) {
    Node m;
    m.unicode(0x0037, "Hello").integer(0x3FDE, 50220).binary(0x1013, html);
    const string text = mf::outlook_message(msg_writer::write(m));
    EXPECT_NE(text.find(expected), string::npos) << text;
  }
}

// Runs in fonts of their own character set are read in it, through the font table;
// \cpg sets a code page for its group; both end with their group.
TEST(CompressedRtf, FontCharacterSetsDecideTheCodePageOfTheirRuns) {
  const string table =
      "{\\rtf1\\ansi\\ansicpg932\\fromhtml1\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f5\\fnil\\fcharset134 SimSun;}{\\f6\\fnil\\fcharset129 Gulim;}{\\f7\\fnil\\fcharset204 Arial Cyr;}"
      "{\\f8\\fnil\\fcharset0\\cpg1253 Greek;}}";
  const std::pair<string, string> cases[] = {
      {"{\\*\\htmltag <p>}{\\f5 \\'c4\\'e3\\'ba\\'c3}{\\*\\htmltag </p>}", "<p>\u4f60\u597d</p>"},
      {"{\\f6\\'be\\'c8\\'b3\\'e7\\'c7\\'cf\\'bc\\'bc\\'bf\\'e4}", "\uc548\ub155\ud558\uc138\uc694"},
      // The document's own code page before and after a run in another font.
      {"\\'82\\'b1{\\f7 \\'cf\\'f0\\'e8}\\'82\\'f1", "\u3053\u041f\u0440\u0438\u3093"},
      {"\\f7 \\'cf\\plain \\'82\\'b1", "\u041f\u3053"},            // \plain returns to the default font
      {"{\\f8 \\'e1}{\\cpg1251 \\'e1}\\'82\\'b1", "\u03b1\u0431\u3053"},  // a font's \cpg; a group's \cpg
      {"{\\f5 \\u20320?\\'ba\\'c3}", "\u4f60\u597d"},              // \uN stays as it is, its fallback dropped
      {"{\\*\\htmltag <a title=\"\\'82\\'b1\">}", "<a title=\"\u3053\">"},  // the default font: the document's
      {"{\\f5{\\*\\htmltag <a title=\"\\'c4\\'e3\">}}", "<a title=\"\u4f60\">"},  // tags in the run's font
  };
  for (const auto& [body, html] : cases) {
    EXPECT_EQ(mf::html_from_rtf(table + body + "}"), html) << body;
  }
  // Without \ansicpg the message's code page stands for the document's.
  EXPECT_EQ(mf::html_from_rtf("{\\rtf1\\fromhtml1 \\'cf\\'f0}", 1251), "\u041f\u0440");
  EXPECT_EQ(mf::html_from_rtf("{\\rtf1\\fromhtml1 \\'cf\\'f0}"), "\u00cf\u00f0");
}

TEST_F(MsgFile, RtfRunsInTheirOwnCharacterSetsReachTheMessage) {
  const string rtf =
      "{\\rtf1\\ansi\\ansicpg932\\fromhtml1\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset128 MS PGothic;}"
      "{\\f5\\fnil\\fcharset134 SimSun;}{\\f6\\fnil\\fcharset129 Gulim;}}"
      "{\\*\\htmltag <html><body>}\\'82\\'b1 {\\f5 \\'c4\\'e3\\'ba\\'c3} {\\f6\\'be\\'c8\\'b3\\'e7\\'c7\\'cf\\'bc\\'bc\\'bf\\'e4}"
      "{\\*\\htmltag </body></html>}}";
  Node m;
  m.unicode(0x0037, "Greetings").binary(0x1009, msg_writer::compress_literally(rtf));
  const string text = mf::outlook_message(msg_writer::write(m));
  EXPECT_NE(text.find("<html><body>\u3053 \u4f60\u597d \uc548\ub155\ud558\uc138\uc694</body></html>"), string::npos) << text;
}

// An attachment is named by its long file name, else its short one, else its
// display name; where a file name and a display name differ, the file name counts.
TEST_F(MsgFile, AttachmentsAreNamedByTheirFileNameElseTheirDisplayName) {
  enum : std::uint16_t { LONG = 0x3707, SHORT = 0x3704, DISPLAY = 0x3001 };
  struct Case {
    std::vector<std::pair<std::uint16_t, string>> names;
    string finding;
  };
  const Case cases[] = {
      {{{DISPLAY, "invoice.exe"}}, "Executable attachment: invoice.exe"},
      {{{DISPLAY, "Invoice.pdf"}, {LONG, "Invoice.pdf.exe"}}, "Executable attachment: Invoice.pdf.exe"},
      {{{DISPLAY, "statement.exe"}, {SHORT, "STATEM~1.DOCM"}}, "Macro-enabled document: STATEM~1.DOCM"},
      {{{LONG, "  "}, {SHORT, "PAYROLL.DOCM"}}, "Macro-enabled document: PAYROLL.DOCM"},  // a blank name is none
  };
  for (const Case& c : cases) {
    Node a;
    a.integer(0x3705, 1);
    for (const auto& [id, name] : c.names) a.unicode(id, name);
    Node m = with_transport_headers();
    m.attachments = {a};
    const ph::AnalysisResult r = ph::analyse(mf::outlook_message(msg_writer::write(m)));
    EXPECT_TRUE(has_finding(r, c.finding)) << c.finding;
    EXPECT_EQ(std::count_if(r.findings.begin(), r.findings.end(),
                            [](const ph::Finding& f) { return f.title.find("attachment: ") != string::npos ||
                                                              f.title.find("document: ") != string::npos; }),
              1)
        << c.finding;
  }

  // Attached messages mostly carry only a display name.
  Node inner;
  inner.unicode(0x0037, "Inner mail").unicode(0x1000, PLAIN);
  Node holder;
  holder.unicode(DISPLAY, "Inner mail").integer(0x3705, 5);
  holder.embedded = {inner};
  Node m = with_transport_headers();
  m.attachments = {holder};
  const string text = mf::outlook_message(msg_writer::write(m));
  const quenbase::mime::ParsedMessage parsed = quenbase::mime::parse_message(text);
  const auto parts = parsed.all_parts();
  const auto attached = std::find_if(parts.begin(), parts.end(), [](auto* p) { return p->content_type() == "message/rfc822"; });
  ASSERT_NE(attached, parts.end()) << text;
  EXPECT_EQ((*attached)->file_name(), "Inner mail");
}

// The rebuilt message is plain MIME: the old body's entity headers go with it,
// a multipart always has a part, an attached message keeps the date its
// properties hold, and a sender with no Internet address is no address.
TEST_F(MsgFile, RebuiltMessagesAreWellFormedMime) {
  const string transport =
      "Received: by mail.example.org; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
      "From: Sender <sender@example.org>\r\nTo: you@example.org\r\nSubject: Meeting\r\n"
      "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Disposition: attachment;\r\n filename=\"winmail.dat\"\r\n"
      "Content-ID: <abc@example.org>\r\nContent-Description: old body\r\ncontent-transfer-encoding: base64\r\n"
      "MIME-Version: 1.0\r\nX-Kept: yes\r\n\r\n";
  Node meeting;  // an attached item with nothing but a subject and its times
  meeting.unicode(0x0037, "Planning").time(0x0039, JAN_2024);
  Node dated;  // an attached message whose transport headers carry no Date
  dated.unicode(0x007D, "From: a@example.org\r\nSubject: Dated\r\n\r\n").time(0x0E06, JAN_2024).unicode(0x1000, PLAIN);
  Node exchange_only;
  exchange_only.unicode(0x0037, "From Exchange").unicode(0x0C1A, "UnoKenji")
      .unicode(0x0C1F, "/O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=UNOKENJI").unicode(0x1000, PLAIN);
  Node to;
  to.unicode(0x3001, "Meeting Room").integer(0x0C15, 1);
  exchange_only.recipients = {to};

  const auto attach = [](const Node& message) {
    Node a;
    a.unicode(0x3001, "item").integer(0x3705, 5);
    a.embedded = {message};
    return a;
  };
  Node with_items;
  with_items.unicode(0x007D, transport).unicode(0x1000, PLAIN);
  with_items.attachments = {attach(meeting), attach(dated)};
  Node empty;
  empty.unicode(0x007D, transport);

  for (const Node* m : {&with_items, &empty, &exchange_only, &meeting}) {
    const string text = mf::outlook_message(msg_writer::write(*m));
    EXPECT_EQ(mime_defects(text), std::vector<string>{}) << text;
    EXPECT_EQ(text.find("winmail.dat"), string::npos) << text;
    EXPECT_EQ(text.find("Content-ID"), string::npos) << text;
    EXPECT_EQ(text.find("Content-Description"), string::npos) << text;
  }
  const string items = mf::outlook_message(msg_writer::write(with_items));
  EXPECT_NE(items.find("X-Kept: yes\r\n"), string::npos) << items;
  EXPECT_NE(items.find("Subject: Dated\r\nDate: Mon, 01 Jan 2024 00:00:00 +0000\r\n"), string::npos) << items;
  EXPECT_EQ(mf::outlook_message(msg_writer::write(empty)).find("multipart"), string::npos);

  const string exchange = mf::outlook_message(msg_writer::write(exchange_only));
  EXPECT_NE(exchange.find("From: UnoKenji:;\r\n"), string::npos) << exchange;
  EXPECT_NE(exchange.find("To: Meeting Room:;\r\n"), string::npos) << exchange;
  const ph::AnalysisResult r = ph::analyse(exchange);
  EXPECT_EQ(r.from_domain, std::nullopt);
}

namespace {

// The name an attachment shows: what the reader's rule gives, from the properties.
std::optional<string> attachment_name(const mf::MapiAttachment& a, int cp) {
  for (const std::uint16_t id : {mf::prop::ATTACH_LONG_FILENAME, mf::prop::ATTACH_FILENAME, mf::prop::DISPLAY_NAME})
    if (const auto n = a.props.text(id, cp); n && !quenbase::text::trim(*n).empty()) return string(quenbase::text::trim(*n));
  return std::nullopt;
}

// Each attachment of `m` and of its attached messages, depth first, as the parts
// of the rebuilt message list them.
void expected_names(const mf::MapiMessage& m, std::vector<std::optional<string>>& out) {
  for (const mf::MapiAttachment& a : m.attachments) {
    out.push_back(attachment_name(a, m.codepage()));
    if (a.message) expected_names(*a.message, out);
  }
}

}  // namespace

// Real Outlook files that nobody here wrote: each reads, its rebuilt message is
// plain MIME, and the subject and the names of its attachments come out as the
// file holds them.
TEST(MsgCorpus, RealFilesReadFaithfully) {
  const fs::path dir = fs::path(QUENDRY_CORPUS_DIR) / "msg";
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".msg") files.push_back(it->path());
  if (files.empty()) GTEST_SKIP() << "no Outlook files in the corpus at " << dir;
  std::sort(files.begin(), files.end());
  std::map<string, string> subjects;
  std::map<string, std::vector<string>> names;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    string bytes;
    mf::read_file(path.string(), bytes);
    string text;
    try {
      const mf::Opened opened = mf::open_bytes(bytes);
      EXPECT_EQ(opened.format, mf::Format::outlook);
      text = opened.text;
    } catch (const mf::OpenError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(mime_defects(text), std::vector<string>{});
    const mf::MapiMessage m = mf::read_mapi(bytes);
    const auto parsed = quenbase::mime::parse_message(text);
    const ph::AnalysisResult r = ph::analyse(text);
    subjects[path.filename().string()] = r.subject;
    if (!m.props.find(mf::prop::TRANSPORT_HEADERS)) {
      if (const auto subject = m.props.text(mf::prop::SUBJECT, m.codepage())) {
        EXPECT_EQ(r.subject, *subject);
      }
    }
    std::vector<std::optional<string>> want, got;
    expected_names(m, want);
    for (const auto* part : parsed.all_parts()) {
      const string disposition = part->header_value("Content-Disposition").value_or("");
      if (disposition.starts_with("attachment") || disposition.starts_with("inline")) got.push_back(part->file_name());
    }
    for (std::size_t pos = 0, end; pos < text.size(); pos = end + 2) {
      end = text.find("\r\n", pos);
      ASSERT_NE(end, string::npos) << "the last line has no CRLF";
      EXPECT_LE(end - pos, 998u);
      EXPECT_EQ(text.substr(pos, end - pos).find_first_of("\r\n"), string::npos) << "a bare line break at " << pos;
    }
    EXPECT_EQ(got, want);
    for (const auto& n : got) names[path.filename().string()].push_back(n.value_or(""));
  }
  // What a reader of these files sees in them: attached messages are named by their
  // display names, accented subjects read as written.
  struct Known {
    const char* file;
    const char* subject;
    std::vector<string> names;
  };
  const Known known[] = {
      {"EmailWithInnerMailAndAttachments.msg", "Outer mail", {"OUTER 1.pdf", "OUTER 2.pdf", "Inner mail", "INNER 1.pdf", "INNER 2.pdf"}},
      {"EmailWithMsgAttachment.msg", "FW: Msg Attachment Test", {"Msg Attachment Test"}},
      {"EmailWithSpecialCharsInSubject_2.msg", "Un sujet tr\u00e8s bien d\u00e9fini", {}},
      {"EmailWith2Attachments.msg", "E-mail with 2 attachments",
       {"Installatie handleiding.docx", "Installatiehandleiding S&I Agro.xlsx"}},
  };
  for (const Known& k : known) {
    if (!subjects.contains(k.file)) continue;
    EXPECT_EQ(subjects[k.file], k.subject) << k.file;
    std::vector<string> got = names[k.file], want = k.names;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << k.file;
  }
}

// A mailbox is text too: an Outlook file or binary data is refused as one, at the
// first message; an empty file is an empty mailbox.
TEST_F(MsgFile, MailboxesThatAreNoMailboxesAreRefused) {
  const std::pair<string, string> cases[] = {
      {msg_writer::write(with_transport_headers()), "an Outlook message, not a mailbox"},
      {string("\x89PNG\r\n\x1a\n", 8) + noise(9000, 5), "not a message: binary data, such as a picture or an archive"},
  };
  for (const auto& [bytes, why] : cases) {
    for (int in_memory = 0; in_memory < 2; ++in_memory) {
      const string path = file("box.mbox", bytes);
      const auto reader = in_memory ? std::make_unique<mf::MboxReader>(bytes, mf::MboxReader::InMemory::bytes)
                                    : std::make_unique<mf::MboxReader>(path);
      string message;
      try {
        reader->next(message);
        ADD_FAILURE() << "read as a mailbox";
      } catch (const mf::OpenError& e) {
        EXPECT_EQ(string(e.what()), why);
      }
    }
  }
  mf::MboxReader empty(file("empty.mbox", ""));
  string message;
  EXPECT_FALSE(empty.next(message));
}
