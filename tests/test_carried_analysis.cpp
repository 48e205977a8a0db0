// What a message carries, judged by the message's own rules: links in attachments,
// further text parts and data: documents, locked PDFs, QR codes, attached messages,
// forwards and pictures. Reader answers are handed in where a test needs one that
// the real readers would give only for a real file; the real readers are run on the
// files under tests/fixtures/carried/.
#include "quenbase/carried.hpp"
#include "quenbase/phishing.hpp"
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;
namespace carried = quenbase::carried;
using ph::Finding;
using std::string;
using std::vector;

namespace {

string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
    if (out.size() % 77 == 76) out += "\r\n";
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int s : {18, 12, 6}) out += alphabet[(v >> s) & 63];
    out += "=";
  }
  return out;
}

// One MIME part: its header lines (without the blank line) and its body.
struct Part {
  string headers, body;
};

Part text_part(string body) { return {"Content-Type: text/plain; charset=utf-8", std::move(body)}; }
Part html_part(string body) { return {"Content-Type: text/html; charset=utf-8", std::move(body)}; }
Part file_part(const string& name, const string& type, std::string_view bytes) {
  return {"Content-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
              name + "\"\r\nContent-Transfer-Encoding: base64",
          base64(bytes)};
}
Part message_part(string message) { return {"Content-Type: message/rfc822", std::move(message)}; }

const string HEADERS =
    "From: Billing <billing@shop.example>\r\n"
    "To: you@home.example\r\n"
    "Authentication-Results: mx.home.example; spf=pass; dkim=pass; dmarc=pass\r\n";

// A multipart/mixed message; its boundary is made of its subject, so that messages
// nested in one another keep theirs apart.
string message(const string& subject, const vector<Part>& parts, const string& headers = HEADERS) {
  string boundary = "b-";
  for (char c : subject) boundary += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  string out = headers + "Subject: " + subject + "\r\nMIME-Version: 1.0\r\n" +
               "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const Part& p : parts) out += "--" + boundary + "\r\n" + p.headers + "\r\n\r\n" + p.body + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

// A phishing message of its own: DMARC failed and a link that says one thing and
// goes to another.
string phishing_message(const string& subject) {
  return "From: PayPal <service@paypal-secure.example>\r\n"
         "Authentication-Results: mx.example; spf=fail; dmarc=fail\r\n"
         "Subject: " + subject + "\r\n"
         "Content-Type: text/html\r\n\r\n"
         "<p>Confirm <a href=\"https://evil.example/x\">https://www.paypal.com/signin</a></p>\r\n";
}

// Readers that find nothing, as the placeholders do; a test sets the one it needs.
ph::Readers quiet_readers() {
  return {[](std::string_view, std::string_view, std::string_view) { return carried::Kind::other; },
          [](std::string_view, std::span<const string>) { return carried::Content{}; },
          [](std::string_view) { return carried::Content{}; },
          [](std::string_view) { return carried::Content{}; },
          [](std::string_view) { return vector<string>{}; }};
}

// The readers above, with kind_of telling the kinds apart by a first line that the
// test writes ("%PDF", "PK", "BEGIN:VCALENDAR", "\x89PNG").
ph::Readers sniffing_readers() {
  ph::Readers r = quiet_readers();
  r.kind_of = [](std::string_view bytes, std::string_view, std::string_view) {
    if (bytes.starts_with("%PDF")) return carried::Kind::pdf;
    if (bytes.starts_with("PK")) return carried::Kind::office;
    if (bytes.starts_with("BEGIN:VCALENDAR")) return carried::Kind::calendar;
    if (bytes.starts_with("\x89PNG")) return carried::Kind::image;
    return carried::Kind::other;
  };
  return r;
}

vector<Finding> with_where(const ph::AnalysisResult& r) {
  vector<Finding> out;
  for (const Finding& f : r.findings)
    if (f.where) out.push_back(f);
  return out;
}

vector<Finding> without_where(const ph::AnalysisResult& r) {
  vector<Finding> out;
  for (const Finding& f : r.findings)
    if (!f.where) out.push_back(f);
  return out;
}

const Finding* find_title(const vector<Finding>& findings, std::string_view title) {
  for (const Finding& f : findings)
    if (f.title == title) return &f;
  return nullptr;
}

// The invariants of every result: counts match, in result order, verdict from all.
void expect_consistent(const ph::AnalysisResult& r) {
  ASSERT_EQ(r.counts.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(r.counts[i].second, std::count_if(r.findings.begin(), r.findings.end(), [&](const Finding& f) {
                return f.sev == r.counts[i].first;
              }));
  EXPECT_TRUE(ph::_in_result_order(r.findings));
  EXPECT_EQ(std::make_pair(r.verdict, r.advice), ph::_verdict(r.findings));
  for (const Finding& f : r.findings) {
    EXPECT_TRUE(quenbase::text::is_valid_utf8(f.title + f.detail + f.evidence.value_or("") + f.where.value_or("")));
    if (f.evidence) {
      EXPECT_FALSE(f.evidence->empty()) << f.title;
    }
  }
}

const string SHORTENER = "Shortened link hides its destination";
const string MISMATCH = "A link points somewhere other than it says";

}  // namespace

// A message that carries nothing beyond its body asks no reader anything and gets
// no finding with a `where`; one whose extra content adds findings keeps every
// finding of its own, in order.
TEST(CarriedAnalysis, MessagesWithoutCarriedContentStayAsTheyAre) {
  ph::Readers asking = quiet_readers();
  asking.kind_of = [](std::string_view, std::string_view, std::string_view) {
    ADD_FAILURE() << "a reader was asked about a message that carries nothing";
    return carried::Kind::other;
  };
  const string alternative =
      HEADERS + "Subject: Your order\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nTrack it at https://bit.ly/abc\r\n"
                "--b\r\nContent-Type: text/html\r\n\r\n<a href=\"https://evil.example\">https://shop.example</a>\r\n"
                "--b--\r\n";
  for (const string& raw : {alternative, HEADERS + "Subject: Hi\r\n\r\nPlain text, https://tinyurl.com/x\r\n",
                            string("no headers at all, just a pasted line of text")}) {
    const ph::AnalysisResult r = ph::_analyse_with(raw, asking);
    EXPECT_TRUE(with_where(r).empty()) << raw;
    EXPECT_EQ(r.findings, ph::analyse(raw).findings);
  }

  const string body_only = message("Invoice", {text_part("See https://bit.ly/abc")});
  const string with_more = message("Invoice", {text_part("See https://bit.ly/abc"),
                                               text_part("And https://bit.ly/abc too"),
                                               file_part("page.html", "application/octet-stream",
                                                         "<a href=\"https://evil.example\">https://shop.example</a>")});
  EXPECT_EQ(without_where(ph::analyse(with_more)), ph::analyse(body_only).findings);
}

// Further text parts and HTML or SVG files, whatever their declared type, go through
// both link passes; the evidence names the carrier, then gives the rule's own.
TEST(CarriedAnalysis, LinksInTextPartsAndHtmlFilesAreJudgedByTheLinkRules) {
  struct Case {
    Part part;
    string where, title, evidence;
  };
  const Case cases[] = {
      {text_part("Also here: https://bit.ly/second"), "part 3 (text/plain)", SHORTENER,
       "in part 3 (text/plain): https://bit.ly/second"},
      {file_part("notes.txt", "text/plain", "visit https://198.51.100.7:8080/login"), "notes.txt",
       "Link goes to a bare IP address", "in notes.txt: https://198.51.100.7:8080/login"},
      {file_part("Invoice.html", "application/octet-stream",
                 "<form><a href=\"https://login.evil.example/\">https://www.paypal.com/</a></form>"),
       "Invoice.html", MISMATCH, "in Invoice.html: www.paypal.com  ->  login.evil.example"},
      {file_part("scan.svg", "image/svg+xml",
                 "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><a xlink:href=\"https://paypa1-login.example/\">"
                 "<text>Open</text></a></svg>"),
       "scan.svg", "Link domain imitates paypal", "in scan.svg: paypa1-login.example"},
      // The first HTML part is the body's; a second one is a carrier.
      {html_part("<p>Second copy <a href='https://x.evil.example'>https://bank.example</a></p>"),
       "part 3 (text/html)", MISMATCH, "in part 3 (text/html): bank.example  ->  x.evil.example"},
  };
  for (const Case& c : cases) {
    const ph::AnalysisResult r =
        ph::analyse(message("Hello", {text_part("Nothing to see."), html_part("<p>Nothing to see.</p>"), c.part}));
    expect_consistent(r);
    const vector<Finding> carried = with_where(r);
    const Finding* f = find_title(carried, c.title);
    ASSERT_NE(f, nullptr) << c.where;
    EXPECT_EQ(f->evidence, c.evidence);
    EXPECT_EQ(f->where, c.where);
  }
}

// The first-60 limit and the once-per-host rule hold per carrier: a body that has used
// up its budget leaves an attachment's links judged, and the same host in the body
// and in an attachment is reported for each.
TEST(CarriedAnalysis, EachCarrierHasAnAddressBudgetOfItsOwn) {
  string crowded;
  for (int i = 0; i < 60; ++i) crowded += "https://host" + std::to_string(i) + ".example/ ";
  crowded += "https://bit.ly/late";
  const ph::AnalysisResult r = ph::analyse(
      message("Links", {text_part(crowded), file_part("more.txt", "text/plain", "https://bit.ly/late")}));
  ASSERT_EQ(std::count_if(r.findings.begin(), r.findings.end(), [](const Finding& f) { return f.title == SHORTENER; }),
            1);
  EXPECT_EQ(find_title(r.findings, SHORTENER)->where, "more.txt");

  string many;
  for (int i = 0; i < 61; ++i) many += "https://bit.ly/" + std::to_string(i) + "\n";
  const ph::AnalysisResult both = ph::analyse(
      message("Links", {text_part("https://bit.ly/a"), file_part("a.txt", "text/plain", many)}));
  const vector<Finding> carried = with_where(both);
  ASSERT_EQ(carried.size(), 1u);  // one host, once, within the attachment's own budget
  EXPECT_EQ(carried[0].evidence, "in a.txt: https://bit.ly/0");
  EXPECT_EQ(both.verdict, "Suspicious");  // two medium findings: the body's and the attachment's
}

TEST(CarriedAnalysis, DocumentsInDataAddressesAreRead) {
  const string page = "<a href=\"https://evil.example/\">https://bank.example/</a>";
  struct Case {
    string html;
    string evidence;
  };
  const Case cases[] = {
      {"<iframe src=\"data:text/html;base64," + base64(page) + "\"></iframe>",
       "in data URI 1: bank.example  ->  evil.example"},
      {"<iframe src='data:text/html;charset=utf-8,%3Ca%20href%3D%22https://evil.example/%22%3E"
       "https://bank.example/%3C/a%3E'></iframe>",
       "in data URI 1: bank.example  ->  evil.example"},
      {"<img src=\"data:image/png;base64,iVBORw0KGgo=\"><object data=\"DATA:image/svg+xml;base64," + base64(page) +
           "\"></object>",
       "in data URI 2: bank.example  ->  evil.example"},
  };
  for (const Case& c : cases) {
    const ph::AnalysisResult r = ph::analyse(HEADERS + "Subject: Hi\r\nContent-Type: text/html\r\n\r\n" + c.html);
    const vector<Finding> carried = with_where(r);
    ASSERT_EQ(carried.size(), 1u) << c.html;
    EXPECT_EQ(carried[0].title, MISMATCH);
    EXPECT_EQ(carried[0].evidence, c.evidence);
  }
  // Prose that merely says "data:" and a word ending in it hold no document.
  EXPECT_TRUE(ph::_data_documents("Your data: https://x.example metadata:text/html,<a>", 10).empty());
}

TEST(CarriedAnalysis, PasswordsOfferedByTheBody) {
  struct Case {
    string text;
    vector<string> expected;
  };
  const Case cases[] = {
      {"Segue o boleto. Senha: 1234", {"1234"}},
      {"Password for the file: \u201cx7Kq\u201d.", {"x7Kq", "\u201cx7Kq\u201d."}},
      {"Mot de passe : abc9", {"abc9"}},
      {"Passwort:\tgeheim\nPIN: 0000", {"geheim", "0000"}},
      {"La contraseña del documento: Clave-22", {"Clave-22"}},
      {"PASSCODE: 5555 and passcode: 5555", {"5555"}},
      {"In my opinion: fine.\nPassword 1234 without a colon.\npinned: x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ph::_offered_passwords(c.text), c.expected) << c.text;
}

// A reader's links are judged as the links of one carrier: those that show a text
// of their own as anchors, all of them by the address pass; a locked PDF is tried
// with the body's passwords, and its state is reported.
TEST(CarriedAnalysis, ReaderResultsBecomeFindingsThatSayWhere) {
  ph::Readers readers = sniffing_readers();
  vector<string> tried;
  readers.read_pdf = [&tried](std::string_view bytes, std::span<const string> passwords) {
    tried.assign(passwords.begin(), passwords.end());
    carried::Content c;
    if (bytes.find("locked") != std::string_view::npos) {
      if (std::find(passwords.begin(), passwords.end(), "1234") == passwords.end()) {
        c.state = carried::Content::State::locked;
        return c;
      }
      c.password = "1234";
    }
    if (bytes.find("huge") != std::string_view::npos) c.state = carried::Content::State::over_limit;
    c.links = {{"https://bit.ly/3xYz", ""}};
    return c;
  };
  readers.read_office = [](std::string_view) {
    carried::Content c;
    c.links = {{"https://qr-redirect.evil.example/a", "https://amazon.com"}, {"mailto:x@y.example", "mail us"}};
    return c;
  };
  readers.read_calendar = [](std::string_view) {
    carried::Content c;
    c.links = {{"https://meet.example.xyz/join", ""}};
    return c;
  };
  readers.read_qr_codes = [](std::string_view) { return vector<string>{"https://tinyurl.com/qr1"}; };

  struct Case {
    string name, type, bytes, body;
    vector<std::pair<string, string>> titles_and_evidence;  // of the findings with a `where`, in order
    vector<string> passwords_tried;
  };
  const Case cases[] = {
      {"statement.pdf", "application/pdf", "%PDF-1.7 plain", "See attached.",
       {{SHORTENER, "in statement.pdf: https://bit.ly/3xYz"}}, {}},
      {"locked.pdf", "application/pdf", "%PDF-1.7 locked", "Senha: 1234",
       {{SHORTENER, "in locked.pdf: https://bit.ly/3xYz"},
        {"Attachment locked with a password that the message gives: locked.pdf", "1234"}},
       {"1234"}},
      {"locked.pdf", "application/pdf", "%PDF-1.7 locked", "No password here.",
       {{"Locked attachment could not be checked: locked.pdf", "locked.pdf"}}, {}},
      {"big.pdf", "application/octet-stream", "%PDF-1.7 huge", "See attached.",
       {{SHORTENER, "in big.pdf: https://bit.ly/3xYz"}, {"Attachment too large to check fully: big.pdf", "big.pdf"}}, {}},
      {"order.docx", "application/octet-stream", "PK\x03\x04", "See attached.",
       {{MISMATCH, "in order.docx: amazon.com  ->  qr-redirect.evil.example"}}, {}},
      {"invite.ics", "text/calendar", "BEGIN:VCALENDAR", "See attached.",
       {{"Link on a high-abuse top-level domain", "in invite.ics: meet.example.xyz"}}, {}},
      {"scan.png", "image/png", "\x89PNG\r\n", "Please scan the code below with your phone to keep your mailbox active; the code expires at the end of the day.",
       {{SHORTENER, "in the QR code in scan.png: https://tinyurl.com/qr1"}}, {}},
  };
  for (const Case& c : cases) {
    tried.clear();
    const ph::AnalysisResult r =
        ph::_analyse_with(message("Documents", {text_part(c.body), file_part(c.name, c.type, c.bytes)}), readers);
    expect_consistent(r);
    vector<std::pair<string, string>> got;
    for (const Finding& f : with_where(r)) {
      got.emplace_back(f.title, f.evidence.value_or(""));
      EXPECT_EQ(f.where, c.name);
    }
    // Severity order puts the medium link findings before the notes.
    EXPECT_EQ(got, c.titles_and_evidence) << c.name << " / " << c.body;
    EXPECT_EQ(tried, c.passwords_tried) << c.name << " / " << c.body;
  }
}

// Attached messages, as message/rfc822 parts and as .eml files, are analysed as
// messages of their own; their findings follow the outer ones, marked, and count in
// the verdict. What the outer checks already found is not counted twice.
TEST(CarriedAnalysis, AttachedMessagesAreAnalysedAndCount) {
  const string inner = phishing_message("Your account is on hold");
  for (const Part& part : {message_part(inner), file_part("forwarded.eml", "application/octet-stream", inner)}) {
    const ph::AnalysisResult r = ph::analyse(message("Look at this", {text_part("Is this real?"), part}));
    expect_consistent(r);
    EXPECT_EQ(r.verdict, "Phishing");
    const vector<Finding> carried = with_where(r);
    const Finding* dmarc = find_title(carried, "In the attached message Your account is on hold: DMARC check failed (fail)");
    ASSERT_NE(dmarc, nullptr);
    EXPECT_EQ(dmarc->where, "attached message 1");
    EXPECT_EQ(dmarc->detail,
              "The receiving mail server could not confirm this message was authorised by the domain it claims to be "
              "from.");
    EXPECT_NE(find_title(carried, "In the attached message Your account is on hold: Sender domain imitates paypal"),
              nullptr);
    // The outer message's own findings carry no mark and come first within a severity.
    EXPECT_NE(find_title(r.findings, "DMARC passed"), nullptr);
  }

  // The inner file's name is judged by the outer attachment check already; it is not
  // repeated under the attached message.
  const string with_exe = message("Inner", {text_part("hi there, have a look"),
                                            file_part("run.exe", "application/octet-stream", "MZ")},
                                  "From: a@b.example\r\n");
  const ph::AnalysisResult r = ph::analyse(message("Outer", {text_part("fwd"), message_part(with_exe)}));
  EXPECT_EQ(std::count_if(r.findings.begin(), r.findings.end(),
                          [](const Finding& f) { return f.title.ends_with("Executable attachment: run.exe"); }),
            1);
}

TEST(CarriedAnalysis, AttachedMessagesAreFollowedThreeLevelsDown) {
  string nested = phishing_message("Level 5");
  for (int level = 4; level >= 1; --level)
    nested = message("Level " + std::to_string(level), {text_part("see inside"), message_part(nested)},
                     "From: l" + std::to_string(level) + "@relay.example\r\n");
  const ph::AnalysisResult r = ph::analyse(message("Outer", {text_part("see inside"), message_part(nested)}));
  expect_consistent(r);
  vector<string> marks;
  for (const Finding& f : with_where(r)) {
    EXPECT_EQ(f.where, "attached message 1");
    if (f.title.find("Attached message nested too deep to check") != string::npos) marks.push_back(f.title);
  }
  EXPECT_EQ(marks, vector<string>{"In the attached message Level 1: In the attached message Level 2: In the attached "
                                  "message Level 3: Attached message nested too deep to check"});
  EXPECT_EQ(find_title(r.findings, "In the attached message Level 1: In the attached message Level 2: In the "
                                   "attached message Level 3: In the attached message Level 4: DMARC check failed (fail)"),
            nullptr);
}

TEST(CarriedAnalysis, ForwardsNameTheOriginalSenderAndCheckItsDomain) {
  const string FORWARDED = "Forwarded message: the sender checks see whoever forwarded it";
  struct Case {
    string subject, body;
    std::optional<string> evidence;  // nullopt: no forward
  };
  const string from = "PayPal Service <service@paypal-secure.xyz>";
  const Case cases[] = {
      {"Fwd: hold", "FYI\n\n---------- Forwarded message ---------\nFrom: " + from + "\nDate: Mon\nSubject: x\n",
       "Original sender: " + from},
      {"Enc: hold", "---------- Mensagem encaminhada ---------\nDe: " + from + "\nData: seg\n", "Original sender: " + from},
      {"RV: hold", "-------- Mensaje reenviado --------\nAsunto: x\nDe: " + from + "\n", "Original sender: " + from},
      {"TR: hold", "-------- Message transféré --------\nSujet : x\nDe : " + from + "\n", "Original sender: " + from},
      {"WG: hold", "---------- Weitergeleitete Nachricht ----------\nVon: " + from + "\nDatum: Mo\n",
       "Original sender: " + from},
      {"Fwd: hold", "Begin forwarded message:\n\n> From: " + from + "\n> Subject: x\n", "Original sender: " + from},
      {"hold", "Início da mensagem reencaminhada:\n\nDe: " + from + "\n", "Original sender: " + from},
      // Outlook's separators are forwards only under a forwarding subject.
      {"FW: hold", "-----Original Message-----\nFrom: " + from + "\nSent: Monday\n", "Original sender: " + from},
      {"Re: hold", "Thanks!\n\n-----Original Message-----\nFrom: " + from + "\n", std::nullopt},
      {"Fw: hold", "________________________________\nFrom: " + from + "\nSent: Monday\n", "Original sender: " + from},
      // An HTML body with its tags taken out keeps the quoted header block on one line.
      {"Fwd: hold", "---------- Forwarded message --------- From: <b>PayPal Service</b> &lt;service@paypal-secure.xyz&gt; "
                    "Date: Mon",
       "Original sender: PayPal Service  <service@paypal-secure.xyz>"},
      {"Fwd: hold", "---------- Forwarded message ---------\nno quoted header\n", std::nullopt},
      {"hold", "On Monday Ann wrote:\n> From: " + from + "\n", std::nullopt},
      {"hold", string(1200, 'x') + "\n---------- Forwarded message ---------\nFrom: " + from + "\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const bool html = c.body.find("<b>") != string::npos;
    const string raw = "From: Ann <ann@home.example>\r\nSubject: " + c.subject + "\r\nContent-Type: " +
                       (html ? "text/html" : "text/plain; charset=utf-8") + "\r\n\r\n" + c.body;
    const ph::AnalysisResult r = ph::analyse(raw);
    expect_consistent(r);
    const Finding* f = find_title(r.findings, FORWARDED);
    const bool expect_forward = c.evidence.has_value() || c.body.find("no quoted header") != string::npos;
    ASSERT_EQ(f != nullptr, expect_forward) << c.body;
    if (!f) {
      EXPECT_TRUE(with_where(r).empty()) << c.body;
      continue;
    }
    EXPECT_EQ(f->where, "forward");
    EXPECT_EQ(f->evidence, c.evidence) << c.body;
    if (!c.evidence) continue;
    const Finding* brand = find_title(r.findings, "In the forwarded message: Sender domain imitates paypal");
    ASSERT_NE(brand, nullptr) << c.body;
    EXPECT_EQ(brand->evidence, "paypal-secure.xyz");
    EXPECT_EQ(brand->where, "forward");
    EXPECT_NE(find_title(r.findings, "In the forwarded message: Sender is on a high-abuse top-level domain"), nullptr);
  }
}

TEST(CarriedAnalysis, APictureForABodyIsNoted) {
  const string PICTURE = "The message is a picture of text";
  const string png = "\x89PNG\r\n\x1a\n";
  struct Case {
    vector<Part> parts;
    bool picture;
    std::optional<string> evidence;
  };
  const Case cases[] = {
      {{html_part("<html><body><img src=\"cid:a\">\n\n   </body></html>"), file_part("offer.png", "image/png", png)},
       true, "offer.png"},
      {{text_part("Open the picture."), {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64", base64("GIF89a")}},
       true, std::nullopt},
      // Style sheets, scripts, comments and markup show nothing; references show one character.
      {{html_part("<html><head><style>" + string(300, 'c') + "</style><script>" + string(300, 's') +
                  "</script></head><body><!-- " + string(300, 'm') + " --><img src=\"cid:a\">&nbsp;&copy; 2025</body></html>"),
        file_part("offer.png", "image/png", png)},
       true, "offer.png"},
      {{html_part("<p>" + string(60, 'w') + "</p><p>&amp;" + string(60, 'w') + "</p>"), file_part("offer.png", "image/png", png)},
       false, std::nullopt},
      {{text_part(string(120, 'w')), file_part("offer.png", "image/png", png)}, false, std::nullopt},
      {{text_part("Short.")}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const ph::AnalysisResult r = ph::analyse(message("Offer", c.parts));
    const Finding* f = find_title(r.findings, PICTURE);
    ASSERT_EQ(f != nullptr, c.picture);
    if (!f) continue;
    EXPECT_EQ(f->sev, "info");
    EXPECT_EQ(f->where, "picture");
    EXPECT_EQ(f->evidence, c.evidence);
  }
}

// The real readers on the files that hold each kind of carried content: whatever
// links a reader finds in a file are judged, with the file's name, exactly as the
// link checks judge them; a file that no password opens is reported locked.
TEST(CarriedAnalysis, RealReadersOnRealFiles) {
  const std::filesystem::path dir = std::filesystem::path(QUENDRY_CARRIED_FIXTURES);
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no carried-content fixtures yet";
  int judged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const string name = entry.path().filename().string();
    const string bytes = test_support::file_bytes(entry.path());
    const carried::Kind kind = carried::kind_of(bytes, name, "application/octet-stream");
    carried::Content content;
    if (kind == carried::Kind::pdf) content = carried::read_pdf(bytes);
    else if (kind == carried::Kind::office) content = carried::read_office(bytes);
    else if (kind == carried::Kind::calendar) content = carried::read_calendar(bytes);
    else if (kind == carried::Kind::image) {
      for (string& code : carried::read_qr_codes(bytes)) content.links.push_back({std::move(code), ""});
    } else {
      continue;
    }

    const ph::AnalysisResult r = ph::analyse(
        message("Files", {text_part("See the file."), file_part(name, "application/octet-stream", bytes)}));
    expect_consistent(r);
    if (content.state == carried::Content::State::locked) {
      EXPECT_NE(find_title(r.findings, "Locked attachment could not be checked: " + name), nullptr) << name;
      ++judged;
      continue;
    }
    string urls;
    for (const carried::Link& l : content.links) urls += l.url + "\n";
    string html;
    for (const string& h : content.html) html += h + "\n";
    vector<Finding> expected = ph::_check_carried_links(urls, html, content.links);
    const string label = kind == carried::Kind::image ? "the QR code in " + name : name;
    for (Finding& f : expected) {
      f.evidence = "in " + label + ": " + *f.evidence;
      f.where = name;
      EXPECT_NE(std::find(r.findings.begin(), r.findings.end(), f), r.findings.end()) << name << ": " << f.title;
    }
    judged += !expected.empty();
  }
  if (judged == 0) GTEST_SKIP() << "the readers find nothing in the fixtures yet";
}

// The files that show each kind of carried content, in a message as phishing sends
// them: the findings the link rules give, with the file's name. Skipped where a file
// or its reader is not there yet.
TEST(CarriedAnalysis, EachKindOfCarrierInARealFile) {
  const std::filesystem::path dir = std::filesystem::path(QUENDRY_CARRIED_FIXTURES);
  struct Case {
    string file, body, title, evidence;
  };
  const Case cases[] = {
      {"statement.pdf", "Your statement is attached.", SHORTENER, "in statement.pdf: https://bit.ly/3kTzQ9x"},
      {"locked.pdf", "Segue o extrato. Senha: 1234", SHORTENER, "in locked.pdf: https://bit.ly/3kTzQ9x"},
      {"locked.pdf", "Segue o extrato. Senha: 1234", "Attachment locked with a password that the message gives: locked.pdf",
       "1234"},
      {"locked.pdf", "Segue o extrato.", "Locked attachment could not be checked: locked.pdf", "locked.pdf"},
      {"invoice.docx", "Invoice attached.", MISMATCH, "in invoice.docx: amazon.com  ->  qr-redirect.example.com"},
      {"meeting.ics", "Invitation attached.", "Link on a high-abuse top-level domain",
       "in meeting.ics: meet.example-payroll.top"},
      {"qr.png", "Scan the code.", SHORTENER, "in the QR code in qr.png: https://bit.ly/qr-parcel"},
  };
  int checked = 0;
  for (const Case& c : cases) {
    const std::filesystem::path file = dir / c.file;
    if (!std::filesystem::exists(file)) continue;
    const string bytes = test_support::file_bytes(file);
    if (carried::kind_of(bytes, c.file, "application/octet-stream") == carried::Kind::other) continue;
    const ph::AnalysisResult r =
        ph::analyse(message("Documents", {text_part(c.body), file_part(c.file, "application/octet-stream", bytes)}));
    expect_consistent(r);
    const vector<Finding> carried = with_where(r);
    const auto found = std::find_if(carried.begin(), carried.end(), [&](const Finding& f) {
      return f.title == c.title && f.evidence == c.evidence && f.where == c.file;
    });
    EXPECT_NE(found, carried.end()) << c.file << ": " << c.title << " / " << c.evidence;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no carried-content fixtures or readers yet";
}

// The bytes that readers get: the transfer encoding undone, no character set
// applied, and with a limit only the head of the body decoded.
TEST(CarriedAnalysis, PartBytesUndoTheTransferEncodingOnly) {
  const string binary("%PDF-1.7\n\x00\xff\xe9 caf\xc3\xa9\n", 17);
  struct Case {
    string headers, body;
    string expected;
  };
  const Case cases[] = {
      {"Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64", base64(binary), binary},
      {"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable",
       "caf=E9 =\r\nand=3D more  \r\nend", "caf\xe9 and= more\r\nend"},
      {"Content-Transfer-Encoding: quoted-printable", "a=ZZb=4\rc=\n=", "a=ZZb=4\rc"},
      {"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit", "caf\u00e9", "caf\u00e9"},
      {"Content-Type: image/png\r\nContent-Transfer-Encoding: BASE64", "iVBO Rw0K\r\nGgo=", "\x89PNG\r\n\x1a\n"},
  };
  for (const Case& c : cases) {
    const auto msg = quenbase::mime::parse_message("From: a@b.example\r\n" + c.headers + "\r\n\r\n" + c.body);
    EXPECT_EQ(msg.body_bytes(), c.expected) << c.headers;
    EXPECT_EQ(msg.body_bytes(4), c.expected.substr(0, 4)) << c.headers;
    EXPECT_EQ(msg.body_bytes(1000), c.expected) << c.headers;
  }
  // Every length up to a few groups, each ending the body at another place in its
  // last group (the decoder writes whole groups ahead of the end it keeps).
  for (std::size_t n = 0; n < 70; ++n) {
    string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 37 + n) & 0xFF);
    const auto part = quenbase::mime::parse_message("Content-Transfer-Encoding: base64\r\n\r\n" + base64(bytes));
    EXPECT_EQ(part.body_bytes(), bytes) << n;
  }
  // A head is decoded from the head of the body: a long body costs what its limit costs.
  const string big(300000, 'A');
  const auto msg =
      quenbase::mime::parse_message("Content-Transfer-Encoding: base64\r\n\r\n" + base64(big));
  EXPECT_EQ(msg.body_bytes(1024), big.substr(0, 1024));
  EXPECT_EQ(msg.body_bytes().size(), big.size());
}

// Beyond the carriers a message may bring, one note names the first that was not
// looked into; and a body read from the whole paste (a text part in a character set
// no converter knows) has its text parts read there, not once more.
TEST(CarriedAnalysis, LimitsAndFallbacksAreSaid) {
  vector<Part> parts = {text_part("Files.")};
  for (int i = 1; i <= 201; ++i)
    parts.push_back(file_part("f" + std::to_string(i) + ".html", "application/octet-stream",
                              "<a href=\"https://x.example/\">https://y.example/</a>"));
  const ph::AnalysisResult r = ph::analyse(message("Many", parts));
  expect_consistent(r);
  const Finding* note = find_title(r.findings, "Not every attachment was checked");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->where, "f201.html");
  EXPECT_EQ(std::count_if(r.findings.begin(), r.findings.end(),
                          [](const Finding& f) { return f.title == MISMATCH && f.where; }),
            200);

  const string unknown = message("Charset", {text_part("hello https://bit.ly/y"),
                                             {"Content-Type: text/html; charset=x-no-such-set", "<p>https://bit.ly/z</p>"}});
  const ph::AnalysisResult fallback = ph::analyse(unknown);
  EXPECT_TRUE(with_where(fallback).empty());
  EXPECT_NE(find_title(fallback.findings, SHORTENER), nullptr);  // found in the whole paste

  // A further text part in such a character set, after a body that decoded, is
  // read as the bytes it holds.
  const ph::AnalysisResult extra = ph::analyse(
      message("Charset", {text_part("hello"), {"Content-Type: text/plain; charset=x-no-such-set", "https://bit.ly/z"}}));
  const vector<Finding> carried = with_where(extra);
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0].evidence, "in part 2 (text/plain): https://bit.ly/z");
}

