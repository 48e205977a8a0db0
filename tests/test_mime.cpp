#include "quenbase/mime.hpp"
#include "quenbase/mime/index_p.hpp"
#include "quenbase/text.hpp"
#include "quenbase/text/ascii.hpp"
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using quenbase::mime::parse_message;
using quenbase::mime::ParsedMessage;
using quenbase::mime::UnknownCharset;

namespace {

// Lets an expected value name a code point instead of spelling out its bytes: u8(0x20AC) gives the
// three bytes E2 82 AC.
std::string u8(char32_t cp) {
  std::string s;
  quenbase::text::append_utf8(s, cp);
  return s;
}
// Expected wherever a byte cannot be decoded. It is a std::string, not a literal, so that the
// tables can join it to other text with +.
const std::string FFFD = u8(0xFFFD);

// Renders one header of a throwaway message. The "<absent>" fallback keeps a missing header
// distinct from one that is present but empty, which yields "".
std::string header(const std::string& text, const std::string& name) {
  return parse_message(text).header_value(name).value_or("<absent>");
}

// ---------------------------------------------------------------------------
// Header block: line ends, header lines, continuations, where the body begins.

TEST(MimeHeaders, AllThreeLineEndsReadAlike) {
  // The loop variable is a std::string, not a char pointer, because the message below is put
  // together with +.
  for (const std::string eol : {"\n", "\r\n", "\r"}) {
    const std::string text = "Subject: hello" + eol + " world" + eol + "From: a@b.example" + eol + eol +
                             "body line" + eol + "second";
    // The line end is treated differently on the two sides of the blank line: folding "hello" +
    // eol + " world" loses it and keeps the space, while the body returns it unchanged, so CR LF
    // stays CR LF there.
    const ParsedMessage m = parse_message(text);
    // The size tells CR LF (2) from the single-character line ends (1), because printing the
    // characters themselves would garble the failure message.
    EXPECT_EQ(m.header_value("subject"), "hello world") << "eol " << eol.size();
    EXPECT_EQ(m.header_value("from"), "a@b.example");
    EXPECT_EQ(m.text_content(), "body line" + eol + "second");
  }
}

TEST(MimeHeaders, WhereTheHeaderBlockEnds) {
  struct Case {
    const char* what;
    std::string text;
    // Expected field names in message order and in the spelling used there. A line the parser
    // drops shows up here as a missing entry.
    std::vector<std::string> names;
    // Exact remainder after the header block. It also shows whether the line that ended the block
    // was consumed: an empty line is, a prose line is not.
    std::string body;
  };
  // Two ways to leave the block are told apart here. In "A: 1\n\n\nbody" the first empty line is
  // consumed and the second opens the body, giving "\nbody". In "A: 1\nDear customer,\nB: 2\n" the
  // prose line ends the block and is itself kept, so "B: 2" is body text although it looks like a
  // header.
  const std::vector<Case> cases = {
      {"empty line ends the block and belongs to neither", "A: 1\nB: 2\n\nbody\n", {"A", "B"}, "body\n"},
      {"only the first empty line", "A: 1\n\n\nbody", {"A"}, "\nbody"},
      {"a prose line is the first line of the body", "A: 1\nDear customer,\nB: 2\n", {"A"},
       "Dear customer,\nB: 2\n"},
      {"prose first line: no headers at all", "Hello there: friend\nSubject: x\n", {},
       "Hello there: friend\nSubject: x\n"},
      {"a continuation line with nothing to continue is dropped", " Subject: x\nFrom: y\n", {"From"}, ""},
      {"a first line beginning with a colon is dropped", ":x\nSubject: y\n", {"Subject"}, ""},
      {"header lines only: empty body", "A: 1\nB: 2", {"A", "B"}, ""},
      {"header lines and a final line break: empty body", "A: 1\n", {"A"}, ""},
      {"a later colon line is dropped", "A: 1\n: junk\nB: 2\n\nx", {"A", "B"}, "x"},
      {"a field name of printable ASCII", "X-Odd!#$%&'*+^_`{|}~: v\n\nx", {"X-Odd!#$%&'*+^_`{|}~"}, "x"},
      {"a space before the colon makes no header", "A: 1\nBad Name: v\n", {"A"}, "Bad Name: v\n"},
      {"a name beyond ASCII makes no header", "A: 1\nN\xC3\xA4me: v\n", {"A"}, "N\xC3\xA4me: v\n"},
      {"the separator line is skipped", "From someone@example Mon Jan  1 00:00:00 2024\nSubject: s\n\nb",
       {"Subject"}, "b"},
      {"a separator line later on starts the body", "Subject: s\nFrom x@y Mon\nTo: t\n", {"Subject"},
       "From x@y Mon\nTo: t\n"},
      {"a separator line then prose", "From x@y Mon\nhello\n", {}, "hello\n"},
      {"Urgent: is a header like any other", "Urgent: act now\nplease", {"Urgent"}, "please"},
      {"empty text", "", {}, ""},
  };
  for (const Case& c : cases) {
    const ParsedMessage m = parse_message(c.text);
    std::vector<std::string> names;
    // Only the names are collected, so a failure in this test points to where lines were split and
    // not to how values were rendered.
    for (const auto& [name, value] : m.headers()) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(m.text_content(), c.body) << c.what;
  }
}

TEST(MimeHeaders, ValuesAndLookup) {
  // One message holds all the lookup cases, so the order of its lines matters: the size and the
  // indexes 5 and 6 checked further down count on it. Adding a header above "received" shifts
  // both.
  const std::string text =
      "Subject:   \t spaced  \n"
      "From:\n"
      "X-Folded: one\n"
      "\ttwo\n"
      "   three\n"
      "X-Empty-First:\n"
      "  continued\n"
      "X-Dropped: kept\n"
      ":colon line\n"
      " goes with the dropped line\n"
      "received: first\n"
      "Received: second\n"
      "\nbody";
  const ParsedMessage m = parse_message(text);
  EXPECT_EQ(m.header_value("subject"), "spaced  ");  // white space after the colon only
  EXPECT_EQ(m.header_value("FROM"), "");              // present but empty
  // Unfolding removes just the line breaks. The white space that opens each continuation stays, so
  // "one", "\ttwo" and "   three" join with their tab and three spaces intact.
  EXPECT_EQ(m.header_value("x-folded"), "one\ttwo   three");
  // Skipping of white space after the colon stops at the end of the first line, so the two spaces
  // that open the continuation survive even though nothing stands before them.
  EXPECT_EQ(m.header_value("x-empty-first"), "  continued");
  // A continuation belongs to the line directly above it. That line was dropped for its leading
  // colon, so the continuation goes too and is not added to X-Dropped.
  EXPECT_EQ(m.header_value("x-dropped"), "kept");
  EXPECT_EQ(m.header_value("Received"), "first");  // the first of several
  // A missing header gives no value at all, unlike From above, which is there and gives "".
  EXPECT_EQ(m.header_value("Reply-To"), std::nullopt);

  const auto all = m.headers();
  // Seven entries: the dropped colon line adds none, the three physical lines of X-Folded count
  // once, and the two spellings of "received" count separately. This is an ASSERT because the next
  // checks index into the list.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[5], (std::pair<std::string, std::string>{"received", "first"}));  // name as written
  EXPECT_EQ(all[6], (std::pair<std::string, std::string>{"Received", "second"}));
  // Lookup ignores case, so both spellings are gathered, in message order.
  EXPECT_EQ(m.header_values("RECEIVED"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(m.header_values("x-none"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Rendering of unstructured values: unfolding and RFC 2047.

TEST(MimeRendering, EncodedWordsInUnstructuredValues) {
  struct Case {
    // The raw value as it follows "Subject: ", and the text expected after unfolding and decoding.
    std::string raw, rendered;
  };
  // The split euro sign shows why neighbouring words in one charset are joined as bytes before
  // they are decoded. "4oI=" gives E2 82 and "rA==" gives AC; neither is a whole character, but
  // together they are E2 82 AC, U+20AC. Decoding each word alone would give replacement
  // characters. Text that misses the encoded-word form, such as an unknown encoding letter "x", a
  // space inside, an empty charset or no end mark, comes back unchanged.
  const std::vector<Case> cases = {
      {"=?utf-8?q?Pay_Service?=", "Pay Service"},
      {"=?UTF-8?B?UGF5IFNlcnZpY2U=?=", "Pay Service"},
      {"=?utf-8?b?UGF5IFNlcnZpY2U?=", "Pay Service"},  // padding missing
      {"=?iso-8859-1?q?caf=E9?= au lait", "caf\xC3\xA9 au lait"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},  // white space between encoded words goes
      {"=?utf-8?q?a?=\n =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?=  \t =?iso-8859-1?q?b?=", "ab"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},  // but not between a word and text
      {"x =?utf-8?q?a?= y", "x a y"},
      // A character split over two words in one charset is decoded whole.
      {"=?utf-8?b?4oI=?= =?utf-8?b?rA==?=", u8(0x20AC)},
      {"=?utf-8?q?=E2=82?= =?utf-8?q?=AC?=", u8(0x20AC)},
      {"=?utf-8*en?q?lang?=", "lang"},
      // A character set that is not known reads as UTF-8: its ASCII shows.
      {"=?x-no-such-charset?q?decoded?=", "decoded"},
      {"=?unknown-8bit?q?caf=E9?= =?NONE?B?VEVTVA=?=", "caf" + FFFD + "TEST"},
      {"=?x-unknown?q?caf=C3=A9?=", "caf\xC3\xA9"},
      // Each word of a shifting set is decoded alone: the escapes at the join
      // would otherwise read as an error.
      {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\n  =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
       "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
      // gb2312 is read as GBK, which mail programs write under that name.
      {"=?gb2312?B?gUDE4w==?=", "\xE4\xB8\x82\xE4\xBD\xA0"},
      {"=?utf-8?x?bad?=", "=?utf-8?x?bad?="},
      {"=?utf-8?q?has space?=", "=?utf-8?q?has space?="},
      {"=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
      {"=??q?nocharset?=", "=??q?nocharset?="},
      {"=?utf-8?b?/w==?=", FFFD},  // a byte that does not decode
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"glued=?utf-8?q?X?=text", "gluedXtext"},
      {"=?utf-8?q?a?==?utf-8?q?b?=", "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Each value runs through two unstructured headers, which shows that the rendering does not
    // hang on the name Subject.
    EXPECT_EQ(header("Subject: " + c.raw + "\n\n", "subject"), c.rendered) << c.raw;
    EXPECT_EQ(header("Authentication-Results: " + c.raw + "\n\n", "authentication-results"), c.rendered);
  }
}

// The view form renders alike, and reads a value that needs no rendering where
// it stands in the pasted text.
TEST(MimeRendering, ViewsRenderAsCopiesDo) {
  struct Case {
    std::string header;
    // Whether the returned view is expected to point into the message text instead of at a
    // rendered value held elsewhere.
    bool in_place;
  };
  // What rules out reading in place is any change the value might need. A fold does, since its
  // line break must go and the remaining bytes are not contiguous. A bare "=?" does too, although
  // "near =? miss" turns out to hold no encoded word.
  const std::vector<Case> cases = {
      {"Subject: plain words\n", true},
      {"Subject:\n", true},
      {"Subject: =?utf-8?q?Pay_Service?=\n", false},
      {"Subject: folded\n words\n", false},
      {"Subject: near =? miss\n", false},
      {"From: Bob <bob@bank.example>\n", false},  // addresses always go through their normal form
      {"From: \"Bob\" (c) <bob@bank.example>\n", false},
      {"Reply-To: a@b.example\n", false},
  };
  for (const Case& c : cases) {
    // Held in a named variable that is declared before the message, because views into this text
    // are compared with its address range below.
    const std::string text = c.header + "\nbody";
    const ParsedMessage m = quenbase::mime::parse_message_in_place(text);
    const std::string name = c.header.substr(0, c.header.find(':'));
    // Declared ahead of the view, so that it is still alive whenever the view is read, whichever
    // of the two buffers the view refers to.
    std::string storage;
    const std::optional<std::string_view> view = m.header_value(name, storage);
    ASSERT_TRUE(view.has_value()) << c.header;
    // The overload without storage serves as the reference: both forms have to give the same
    // characters, wherever these are kept.
    EXPECT_EQ(std::string(*view), m.header_value(name)) << c.header;
    // The upper bound is inclusive because an empty view may stand at the very end of the text and
    // still count as pointing into it.
    const bool points_into_text = view->data() >= text.data() && view->data() <= text.data() + text.size();
    EXPECT_EQ(points_into_text, c.in_place) << c.header;
  }
  std::string storage;
  // An absent header yields no view, even though a storage string was supplied.
  EXPECT_FALSE(parse_message("Subject: s\n\nb").header_value("x-absent", storage).has_value());
}

// The normal form of addresses applies to From and Reply-To. These headers keep their comment,
// their unquoted "Q." and their angle brackets, all of which the normal form would change.
TEST(MimeRendering, OtherAddressHeadersStayUnstructured) {
  EXPECT_EQ(header("To: John Q. Doe <j@x.example> (c)\n", "to"), "John Q. Doe <j@x.example> (c)");
  EXPECT_EQ(header("Return-Path: <bounce@x.example>\n", "return-path"), "<bounce@x.example>");
  EXPECT_EQ(header("Return-Path: <>\n", "return-path"), "<>");
}

// ---------------------------------------------------------------------------
// Address headers in normal form.

TEST(MimeAddresses, NormalForm) {
  struct Case {
    std::string raw, rendered;
  };
  const std::vector<Case> cases = {
      {"=?utf-8?q?Pay_Service?= <service@bank.example>", "Pay Service <service@bank.example>"},
      {"John Q. Doe <john@bank.example>", "\"John Q. Doe\" <john@bank.example>"},
      {"\"Doe, John\" <john@bank.example>", "\"Doe, John\" <john@bank.example>"},
      {"<john@bank.example>", "john@bank.example"},
      {"john@bank.example (John Doe)", "john@bank.example"},
      {"a@one.example, b@two.example", "a@one.example, b@two.example"},
      {"=?utf-8?b?c2VydmljZUBiYW5rLmV4YW1wbGU=?= <a@evil.example>",
       "\"service@bank.example\" <a@evil.example>"},
      {"=?utf-8?q?service=40bank=2Eexample?= <a@evil.example>", "\"service@bank.example\" <a@evil.example>"},
      {"=?utf-8?q?service@bank.example?= <a@evil.example>", "\"service@bank.example\" <a@evil.example>"},
      // Quotes go when nothing needs them, and stay (with escapes) when something does.
      {"\"John Doe\" <j@x.example>", "John Doe <j@x.example>"},
      {"\"Support @ Bank\" <x@evil.example>", "\"Support @ Bank\" <x@evil.example>"},
      {"\"say \\\"hi\\\"\" <j@x.example>", "\"say \\\"hi\\\"\" <j@x.example>"},
      {"\"back\\\\slash\" <j@x.example>", "\"back\\\\slash\" <j@x.example>"},
      {"\"=?utf-8?q?Pay?= Service\" <a@x.example>", "Pay Service <a@x.example>"},
      {"=?utf-8?q?Doe=2C_John?= <j@x.example>", "\"Doe, John\" <j@x.example>"},
      // Comments and white space.
      {"John (the boss) Doe <j@x.example>", "John Doe <j@x.example>"},
      {"(lead) John   Doe (tail) <j@x.example> (after)", "John Doe <j@x.example>"},
      {"John Doe < j@x.example >", "John Doe <j@x.example>"},
      {"j @ x . example", "j@x.example"},
      {"j(c)@x.example", "j@x.example"},
      {"(nested (comment) here) j@x.example", "j@x.example"},
      // Encoded words in names: adjacent ones join, the rest keep one space.
      {"=?utf-8?q?Pay?= =?utf-8?q?Pal?= <p@x.example>", "PayPal <p@x.example>"},
      {"=?utf-8?q?Pay?= Team <p@x.example>", "Pay Team <p@x.example>"},
      {"Caf\xC3\xA9 Owner <c@x.example>", "Caf\xC3\xA9 Owner <c@x.example>"},
      {"=?x-unknown?q?n?= <n@x.example>", "n <n@x.example>"},
      {"=?x-unknown?q?a.b?= <n@x.example>", "\"a.b\" <n@x.example>"},
      {"=?x-unknown?q?Pay?= =?utf-8?q?Pal?= <n@x.example>", "PayPal <n@x.example>"},
      // Groups.
      {"Friends: a@x.example, Bob <b@y.example>;", "Friends: a@x.example, Bob <b@y.example>;"},
      {"undisclosed-recipients:;", "undisclosed-recipients:;"},
      {"Team: a@x.example; c@z.example", "Team: a@x.example;, c@z.example"},
      {"Open: a@x.example", "Open: a@x.example;"},
      {"The Team.: a@x.example;", "\"The Team.\": a@x.example;"},
      // Odd but harmless shapes.
      {"<>", "<>"},
      {"Name <>", "Name <>"},
      {"<@route.example,@r2.example:j@x.example>", "j@x.example"},
      {"\"j doe\"@x.example", "\"j doe\"@x.example"},
      {"\"j\"@x.example", "j@x.example"},
      {"j@[192.0.2.1]", "j@[192.0.2.1]"},
      {"a@x.example,, ,b@y.example,", "a@x.example, b@y.example"},
      {"service@bank.example <a@evil.example>", "\"service@bank.example\" <a@evil.example>"},
      {"Support@ <x@evil.example>", "\"Support@\" <x@evil.example>"},
      {"Just A Name", "Just A Name"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    // From and Reply-To have to give the same normal form, so one table serves both.
    EXPECT_EQ(header("From: " + c.raw + "\n\n", "from"), c.rendered) << c.raw;
    EXPECT_EQ(header("Reply-To: " + c.raw + "\n\n", "reply-to"), c.rendered) << c.raw;
  }
}

// An address is judged as mail systems route it: encoded words in its local
// part or domain stay as written, while the names around it are decoded.
TEST(MimeAddresses, EncodedWordsInAddressesStayAsWritten) {
  struct Case {
    std::string raw, rendered;
  };
  const std::string x_at_evil = "=?utf-8?B?eEBldmlsLmV4YW1wbGU=?=";  // "x@evil.example"
  const std::vector<Case> cases = {
      // The whole local part, bare and in angle brackets.
      {x_at_evil + "@paypal.com", x_at_evil + "@paypal.com"},
      {"<" + x_at_evil + "@paypal.com>", x_at_evil + "@paypal.com"},
      {"=?iso-2022-jp?B?cml0ZTFAcmVzZXQuanA=?=@p6044-ipad22marunouchi.tokyo.ocn.ne.jp",
       "=?iso-2022-jp?B?cml0ZTFAcmVzZXQuanA=?=@p6044-ipad22marunouchi.tokyo.ocn.ne.jp"},
      // Inside the local part, and in the domain.
      {"pre=?utf-8?q?x?=post@x.example", "pre=?utf-8?q?x?=post@x.example"},
      {"j@=?utf-8?q?bank?=.example", "j@=?utf-8?q?bank?=.example"},
      {"<j@mail.=?utf-8?q?bank?=.example>", "j@mail.=?utf-8?q?bank?=.example"},
      // Beside a display name, which is decoded (and quoted once it reads as an address).
      {"=?utf-8?q?Pay_Service?= <" + x_at_evil + "@paypal.com>", "Pay Service <" + x_at_evil + "@paypal.com>"},
      {"Mr =?utf-8?q?J=C3=B6rg?= Smith <=?utf-8?q?j?=@x.example>", "Mr J\xC3\xB6rg Smith <=?utf-8?q?j?=@x.example>"},
      {"=?utf-8?b?c2VydmljZUBiYW5rLmV4YW1wbGU=?= <=?utf-8?q?a?=@evil.example>",
       "\"service@bank.example\" <=?utf-8?q?a?=@evil.example>"},
      // A group name is decoded, its members' addresses are not.
      {"=?utf-8?q?The_Team?=: =?utf-8?q?a?=@x.example, Bob <=?utf-8?q?b?=@y.example>;",
       "The Team: =?utf-8?q?a?=@x.example, Bob <=?utf-8?q?b?=@y.example>;"},
      // A quoted local part keeps its content; comments still go.
      {"\"=?utf-8?q?a?= b\"@x.example", "\"=?utf-8?q?a?= b\"@x.example"},
      {"=?utf-8?q?a?=(=?utf-8?q?c?=)@x.example (=?utf-8?q?Name?=)", "=?utf-8?q?a?=@x.example"},
      // Words before a bare address cannot be told from its local part: all as written.
      {"=?utf-8?q?John?= john@x.example", "=?utf-8?q?John?= john@x.example"},
      // A phrase with no address at all is still decoded.
      {"=?utf-8?q?Pay_Service?=", "Pay Service"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header("From: " + c.raw + "\n\n", "from"), c.rendered) << c.raw;
    EXPECT_EQ(header("Reply-To: " + c.raw + "\n\n", "reply-to"), c.rendered) << c.raw;
  }
  // Unstructured headers decode every encoded word, as before.
  for (const char* name : {"Subject", "Return-Path", "Received", "Authentication-Results"})
    EXPECT_EQ(header(std::string(name) + ": " + x_at_evil + "@paypal.com\n\n", name), "x@evil.example@paypal.com");
}

// The folds fall inside the quoted name and before the angle bracket. Unfolding comes first and
// leaves "Doe, John" with one space, and the comma then keeps the quotes in place.
TEST(MimeAddresses, FoldedAddressHeader) {
  EXPECT_EQ(header("From: \"Doe,\n John\"\n <john@bank.example>\n\n", "from"), "\"Doe, John\" <john@bank.example>");
}

TEST(MimeAddresses, MalformedValuesRenderWithoutFailing) {
  // Each value leaves some construct open, unbalanced or empty. For most of them no exact
  // rendering is laid down, just that a value exists and is valid UTF-8.
  const std::vector<std::string> raws = {
      "\"unclosed quote <a@x.example>",
      "(unclosed comment a@x.example",
      "<unclosed@angle.example",
      "a@x.example>",
      "[unclosed literal",
      "a@x.example)",
      "\\",
      "\"",
      "<<<<>>>>",
      "@@@@",
      ";;;:::,,,",
      "a: b: c; d;",
      "=?utf-8?q?",
      "\"\\",
      "Name <a@x.example> <b@y.example>",
  };
  for (const std::string& raw : raws) {
    const ParsedMessage m = parse_message("From: " + raw + "\n\n");
    std::optional<std::string> v;
    // The assignment sits inside the macro so that the value computed under the no-throw check is
    // the same one examined afterwards.
    EXPECT_NO_THROW(v = m.header_value("from")) << raw;
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(v.has_value());
    // to_valid_utf8 leaves valid text alone, so getting the same string back proves that the
    // rendered value is valid UTF-8.
    EXPECT_EQ(quenbase::text::to_valid_utf8(*v), *v);
  }
  // An unclosed quote runs to the end of the value. The angle brackets therefore become part of
  // the name, and no address is left.
  EXPECT_EQ(header("From: \"unclosed quote <a@x.example>\n", "from"), "\"unclosed quote <a@x.example>\"");
  // An unclosed angle bracket is handled as if it were closed at the end of the value, so the
  // address is still recognised.
  EXPECT_EQ(header("From: Bob <unclosed@angle.example\n", "from"), "Bob <unclosed@angle.example>");
}

// ---------------------------------------------------------------------------
// MIME structure.

struct Shape {
  std::string type;
  int depth;
  // True when the part was opened into further parts. A multipart type alone does not make it
  // true, as the cases without a usable boundary show.
  bool split;
};

// Records a part before its children. That is the order all_parts uses as well, so the lines
// printed by describe line up with the indexes the tests take from all_parts.
void shape_of(const ParsedMessage& m, int depth, std::vector<Shape>& out) {
  out.push_back({m.content_type(), depth, m.has_subparts()});
  for (const ParsedMessage& p : m.subparts()) shape_of(p, depth + 1, out);
}

// Turns the part tree into text, one line per part, so that a whole structure is compared in one
// check and a mismatch reads as a diff. Two spaces stand for each level and "*" marks a part that
// was opened.
std::string describe(const ParsedMessage& m) {
  std::vector<Shape> shapes;
  shape_of(m, 0, shapes);
  std::string out;
  for (const Shape& s : shapes) out += std::string(2 * s.depth, ' ') + s.type + (s.split ? "*" : "") + "\n";
  return out;
}

TEST(MimeStructure, MultipartSplitting) {
  // The delimiter rules are packed into one message. "--outer  \t" still counts, since trailing
  // blanks are ignored; "--outerx" and "---outer" do not, since the rest of the line must match
  // the boundary. After "--outer--" a further "--outer" opens nothing. Preamble and epilogues
  // appear in no part.
  const std::string text =
      "Content-Type: multipart/mixed; boundary=\"outer\"\n"
      "\n"
      "preamble\n"
      "--outer\n"
      "Content-Type: text/plain\n"
      "\n"
      "first\n"
      "--outer\n"
      "Content-Type: multipart/alternative; boundary=inner\n"
      "\n"
      "--inner\n"
      "\n"
      "no headers here\n"
      "--inner\n"
      "Content-Type: text/html\n"
      "\n"
      "<b>html</b>\n"
      "--inner--\n"
      "inner epilogue\n"
      "--outer  \t\n"
      "Content-Type: application/octet-stream\n"
      "\n"
      "--outerx is no delimiter\n"
      "---outer neither\n"
      "--outer--\n"
      "epilogue\n"
      "--outer\n"
      "after the end\n";
  const ParsedMessage m = parse_message(text);
  // The part without any headers shows up as text/plain, the type that applies when none is
  // declared.
  EXPECT_EQ(describe(m),
            "multipart/mixed*\n"
            "  text/plain\n"
            "  multipart/alternative*\n"
            "    text/plain\n"
            "    text/html\n"
            "  application/octet-stream\n");
  const auto parts = m.all_parts();
  ASSERT_EQ(parts.size(), 6u);
  // The list starts with the message itself, by address and not as a copy, so its entries are
  // valid only while the message lives.
  EXPECT_EQ(parts[0], &m);
  EXPECT_EQ(parts[1]->text_content(), "first");  // the line break before a delimiter goes with it
  EXPECT_EQ(parts[3]->text_content(), "no headers here");
  EXPECT_EQ(parts[4]->text_content(), "<b>html</b>");
  // The two lookalike lines stay in the body with the break between them, while the break before
  // the real closing delimiter is gone.
  EXPECT_EQ(parts[5]->text_content(), "--outerx is no delimiter\n---outer neither");
}

TEST(MimeStructure, MissingDelimitersAndBoundaries) {
  struct Case {
    const char* what;
    std::string text;
    // Expected output of describe. A multipart line without "*" means the body was left whole.
    std::string shape;
    std::vector<std::string> texts;  // text_content of each part after the first
  };
  // In the unclosed inner multipart, "--o" ends both the inner text part and the multipart around
  // it. The list of texts then holds three entries: the inner multipart's own raw body
  // "--i\n\ninner", delimiter included, then its child "inner", then "outer". Opening a part does
  // not take its body text away.
  const std::vector<Case> cases = {
      {"no closing delimiter: the last part runs to the end",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n",
       "multipart/mixed*\n  text/plain\n  text/plain\n", {"one", "two\n"}},
      {"an inner part without its closing delimiter ends at the outer one",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/mixed; boundary=i\n\n"
       "--i\n\ninner\n--o\n\nouter\n--o--\n",
       "multipart/mixed*\n  multipart/mixed*\n    text/plain\n  text/plain\n", {"--i\n\ninner", "inner", "outer"}},
      {"a multipart type without a boundary stays one text",
       "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n", "multipart/mixed\n", {}},
      {"an empty boundary counts as none", "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n\nx\n",
       "multipart/mixed\n", {}},
      {"a boundary that never occurs leaves the body whole",
       "Content-Type: multipart/mixed; boundary=zz\n\n--b\n\nx\n", "multipart/mixed\n", {}},
      {"a closing delimiter before any opening one leaves the body whole",
       "Content-Type: multipart/mixed; boundary=b\n\n--b--\n--b\n\nx\n", "multipart/mixed\n", {}},
      {"an empty multipart has one empty part", "Content-Type: multipart/mixed; boundary=b\n\n--b\n--b--\n",
       "multipart/mixed*\n  text/plain\n", {""}},
      {"delimiters in CR LF text", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n",
       "multipart/mixed*\n  text/plain\n", {"x"}},
      {"a boundary in an RFC 2231 form",
       "Content-Type: multipart/mixed; boundary*0=ab; boundary*1=cd\n\n--abcd\n\nx\n--abcd--\n",
       "multipart/mixed*\n  text/plain\n", {"x"}},
      {"a part that begins with a separator line has no headers",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nFrom x@y Mon\nSubject: s\n\nx\n--b--\n",
       "multipart/mixed*\n  text/plain\n", {"From x@y Mon\nSubject: s\n\nx"}},
  };
  for (const Case& c : cases) {
    const ParsedMessage m = parse_message(c.text);
    EXPECT_EQ(describe(m), c.shape) << c.what;
    const auto parts = m.all_parts();
    // One more than the listed texts, because entry 0 is the message itself. A mismatch ends the
    // test before the loop below can index past the list.
    ASSERT_EQ(parts.size(), c.texts.empty() ? 1 : c.texts.size() + 1) << c.what;
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(parts[i + 1]->text_content(), c.texts[i]) << c.what;
    if (!m.has_subparts()) {
      // An unopened message must return its body unchanged, that is, what follows the first empty
      // line. The search looks for two LF in a row, which holds for the unopened cases in this
      // table; a CR LF case would not be found, and npos + 2 wraps round to 1.
      EXPECT_EQ(m.text_content(), c.text.substr(c.text.find("\n\n") + 2)) << c.what;
    }
  }
}

TEST(MimeStructure, AttachedMessagesAndDigests) {
  // Three defaults meet here. An attached message may begin with a separator line, which is
  // skipped just as at the top of a whole text. A digest entry without a Content-Type counts as
  // message/rfc822, so its text after the blank line is parsed as headers and body. An entry with
  // the invalid type "bogus" becomes text/plain and does not take the digest default.
  const std::string text =
      "Subject: outer\n"
      "Content-Type: multipart/mixed; boundary=b\n"
      "\n"
      "--b\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From sender@example Tue Jan  2 00:00:00 2024\n"
      "Subject: inner\n"
      "Content-Type: text/plain; name=inside.exe\n"
      "\n"
      "inner body\n"
      "--b\n"
      "Content-Type: multipart/digest; boundary=d\n"
      "\n"
      "--d\n"
      "\n"
      "Subject: first digest entry\n"
      "\n"
      "entry one\n"
      "--d\n"
      "Content-Type: text/plain\n"
      "\n"
      "not a message\n"
      "--d\n"
      "Content-Type: bogus\n"
      "\n"
      "invalid type\n"
      "--d--\n"
      "--b--\n";
  const ParsedMessage m = parse_message(text);
  EXPECT_EQ(describe(m),
            "multipart/mixed*\n"
            "  message/rfc822*\n"
            "    text/plain\n"
            "  multipart/digest*\n"
            "    message/rfc822*\n"
            "      text/plain\n"
            "    text/plain\n"
            "    text/plain\n");
  const auto parts = m.all_parts();
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[2]->header_value("subject"), "inner");
  // The attached file's name is reachable because the message/rfc822 part is opened and its
  // contents are parsed as a message of their own.
  EXPECT_EQ(parts[2]->file_name(), "inside.exe");
  EXPECT_EQ(parts[2]->text_content(), "inner body");
  EXPECT_EQ(parts[5]->header_value("subject"), "first digest entry");
  EXPECT_EQ(parts[5]->text_content(), "entry one");
  EXPECT_EQ(parts[7]->text_content(), "invalid type");

  // A digest entry's own headers stand before its blank line when it has some.
  const ParsedMessage d = parse_message(
      "Content-Type: multipart/digest; boundary=d\n\n--d\nSubject: part header\n\nSubject: message\n\nbody\n--d--\n");
  // Entry 1 is the digest part with its own header block, entry 2 the message inside it. Each has
  // a Subject, which shows that the two blocks are kept apart.
  EXPECT_EQ(d.all_parts()[1]->header_value("subject"), "part header");
  EXPECT_EQ(d.all_parts()[2]->header_value("subject"), "message");
  // A single-part message/rfc822 message.
  const ParsedMessage r = parse_message("Content-Type: message/rfc822\n\nSubject: s\n\nb");
  EXPECT_TRUE(r.has_subparts());
  // Two parts: the outer message and the one it carries.
  EXPECT_EQ(r.all_parts().size(), 2u);
  // The other names of an attached message open alike; reports about a
  // message (delivery status, feedback) and fragments stay one text.
  for (const std::string type : {"message/global", "Message/News"}) {
    const ParsedMessage g = parse_message("Content-Type: " + type +
                                          "\n\nSubject: s\nContent-Type: text/plain; name=x.exe\n\nb");
    ASSERT_EQ(g.all_parts().size(), 2u) << type;
    EXPECT_TRUE(g.has_subparts()) << type;
    // The name stands in the inner message's Content-Type, so it is found only if the inner
    // headers were really parsed.
    EXPECT_EQ(g.all_parts()[1]->file_name(), "x.exe") << type;
  }
  for (const std::string type : {"message/delivery-status", "message/partial", "message/external-body"}) {
    const ParsedMessage g = parse_message("Content-Type: " + type + "\n\nSubject: s\n\nb");
    EXPECT_FALSE(g.has_subparts()) << type;
    EXPECT_EQ(g.all_parts().size(), 1u) << type;
  }
}

TEST(MimeStructure, ContentType) {
  struct Case {
    std::string header, type;
  };
  // A type that is not exactly two non-empty halves around one slash falls back to text/plain, as
  // "text/", "/plain" and "a/b/c" show. Comments, inner blanks and letter case are normalised
  // away, and with two headers the first one counts.
  const std::vector<Case> cases = {
      {"", "text/plain"},
      {"Content-Type: TEXT/HTML; charset=utf-8\n", "text/html"},
      {"Content-Type:  text / html \n", "text/html"},
      {"Content-Type: text/html (a comment)\n", "text/html"},
      {"Content-Type: image/svg+xml\n", "image/svg+xml"},
      {"Content-Type: garbage\n", "text/plain"},
      {"Content-Type: text/\n", "text/plain"},
      {"Content-Type: /plain\n", "text/plain"},
      {"Content-Type: a/b/c\n", "text/plain"},
      {"Content-Type:\n", "text/plain"},
      {"Content-Type: text/plain\nContent-Type: text/html\n", "text/plain"},
      {"content-type: Application/PDF\n", "application/pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.header + "\nbody").content_type(), c.type) << c.header;
}

TEST(MimeStructure, NestingDepthIsBounded) {
  // 150 nested multiparts: splitting stops at depth 100, whose body stays one text.
  std::string text;
  // Each round adds a header block and an opening delimiter but no closing one, so the next round
  // lands inside the part just opened. The numbered boundaries keep the levels from ending one
  // another.
  for (int i = 0; i < 150; ++i) text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  text += "Content-Type: text/plain; name=deep.exe\n\ndeep\n";
  const ParsedMessage m = parse_message(text);
  const auto parts = m.all_parts();
  // Depths 0 to 100 make 101 parts; the levels below remain text inside the last one.
  ASSERT_EQ(parts.size(), 101u);
  EXPECT_TRUE(parts[99]->has_subparts());
  EXPECT_FALSE(parts[100]->has_subparts());
  // The part at the limit keeps its declared type although it is not opened, so a multipart type
  // does not promise subparts.
  EXPECT_EQ(parts[100]->content_type(), "multipart/mixed");
  // What lies below the limit is not lost: the innermost header can still be found in the raw text
  // of the last part.
  EXPECT_NE(parts[100]->text_content().find("deep.exe"), std::string::npos);

  // Attached messages count as levels too.
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "Content-Type: message/rfc822\n\n";
  // Again 101, from 300 levels of attached messages, so the limit does not depend on how the
  // nesting is made.
  EXPECT_EQ(parse_message(nested).all_parts().size(), 101u);

  // Shallow nesting is opened to the bottom.
  std::string shallow;
  for (int i = 0; i < 50; ++i) shallow += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  shallow += "Content-Type: text/plain; name=deep.exe\n\ndeep\n";
  const ParsedMessage shallow_message = parse_message(shallow);
  const auto shallow_parts = shallow_message.all_parts();
  ASSERT_EQ(shallow_parts.size(), 51u);
  // Every level has a single child, so the last entry of the list is the deepest part.
  EXPECT_EQ(shallow_parts.back()->file_name(), "deep.exe");
  // The final line break stays because no delimiter follows it to claim it.
  EXPECT_EQ(shallow_parts.back()->text_content(), "deep\n");
}

TEST(MimeStructure, ManyParts) {
  std::string text = "Content-Type: multipart/mixed; boundary=p\n\n";
  for (int i = 0; i < 10000; ++i) text += "--p\nContent-Type: text/plain; name=f" + std::to_string(i) + ".txt\n\nx\n";
  text += "--p--\n";
  const ParsedMessage m = parse_message(text);
  const auto parts = m.all_parts();
  ASSERT_EQ(parts.size(), 10001u);
  EXPECT_EQ(parts[1]->file_name(), "f0.txt");
  EXPECT_EQ(parts[10000]->file_name(), "f9999.txt");
  EXPECT_EQ(parts[10000]->text_content(), "x");

  // Past 10,000 parts a message splits no further: the last part holds the rest
  // of its multipart as text, every byte of it still there to read.
  std::string more = "Content-Type: multipart/mixed; boundary=p\n\n";
  for (int i = 0; i < 12000; ++i) more += "--p\n\npart " + std::to_string(i) + "\n";
  more += "--p--\n";
  const ParsedMessage big = parse_message(more);
  const auto capped = big.all_parts();
  ASSERT_EQ(capped.size(), 10001u);
  EXPECT_EQ(capped[9999]->text_content(), "part 9998");
  const std::string rest = capped[10000]->text_content();
  EXPECT_TRUE(rest.starts_with("part 9999\n--p\n")) << rest.substr(0, 40);
  EXPECT_TRUE(rest.ends_with("part 11999")) << rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 40));
}

// A header of a great many parameters costs memory only for the one that is
// asked for, and finds it wherever it stands.
TEST(MimeStructure, LongParameterListsFindTheirParameter) {
  std::string params;
  for (int i = 0; i < 100000; ++i) params += "; a" + std::to_string(i % 7) + "=\"v\\\"\"";
  const std::string text = "Content-Type: multipart/mixed" + params + "; boundary=p\nContent-Disposition: inline" + params +
                           "; filename=\"late.txt\"\n\n--p\nContent-Type: text/plain" + params +
                           "; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9\n--p--\n";
  const ParsedMessage m = parse_message(text);
  ASSERT_EQ(m.all_parts().size(), 2u);
  EXPECT_EQ(m.file_name(), "late.txt");
  EXPECT_EQ(m.all_parts()[1]->text_content(), "caf\u00e9");
}

// Content-Type's parameters are read in one pass, and a name split into more
// sections than are kept does not crowd out the others.
TEST(MimeStructure, ManySectionsOfOneParameterLeaveTheOthers) {
  std::string sections;
  for (int i = 0; i < 20000; ++i) sections += "; name*" + std::to_string(i) + "=a";
  const std::string text = "Content-Type: multipart/mixed" + sections + "; boundary=p\n\n--p\nContent-Type: text/plain" +
                           sections + "; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9\n--p--\n";
  const ParsedMessage m = parse_message(text);
  ASSERT_EQ(m.all_parts().size(), 2u);
  const ParsedMessage& part = *m.all_parts()[1];
  EXPECT_EQ(part.text_content(), "caf\u00e9");
  const std::optional<std::string> name = part.file_name();
  ASSERT_TRUE(name);
  EXPECT_EQ(name->find_first_not_of('a'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Line scanning and the delimiter index: the block-wise scans and the sorted
// index read every text as a plain line-by-line walk does.

namespace mime_detail = quenbase::mime::detail;

// Lines read one byte at a time: [begin, end) and where the next line starts.
std::vector<mime_detail::Line> plain_lines(std::string_view s) {
  // Reference splitter, kept deliberately plain because the fast scanner is judged by it. Each
  // entry gives the line's start, its end without the break, and the start of the next line. For
  // "a\r\n\rb" that is {0,1,3}, {3,3,4} and {4,5,5}.
  std::vector<mime_detail::Line> out;
  // The loop stops at the end of the text, so a final line break does not produce an extra empty
  // line, and an empty text produces no line at all.
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t eol = pos;
    while (eol < s.size() && s[eol] != '\r' && s[eol] != '\n') ++eol;
    std::size_t next = eol;
    // CR LF counts as one break of two characters, any other CR or LF as one. compare shortens its
    // range at the end of the text, so a CR in last place is simply a single break.
    if (next < s.size()) next += s.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    out.push_back({pos, eol, next});
    pos = next;
  }
  return out;
}

// The "--" lines by what follows the dashes (trailing blanks removed), in text order.
std::map<std::string, std::vector<std::size_t>> plain_delimiter_lines(std::string_view s) {
  std::map<std::string, std::vector<std::size_t>> out;
  for (const mime_detail::Line& l : plain_lines(s)) {
    if (l.end - l.begin < 2 || s.compare(l.begin, 2, "--") != 0) continue;
    // The token is everything after the dashes, so an opening "--b" files under "b" and a closing
    // "--b--" under "b--". A line of just two dashes files under the empty token.
    std::string token(s.substr(l.begin + 2, l.end - l.begin - 2));
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
    // Lines are visited from front to back, so each list of starts is already in ascending order,
    // the order the index is expected to return.
    out[token].push_back(l.begin);
  }
  return out;
}

// Weak hashes that make many texts share one, so that the index must still
// tell them apart.
std::uint64_t same_hash(std::string_view) { return 42; }
// Texts of one length collide, such as "b1" and "b2", while different lengths stay apart, because
// multiplying by an odd number modulo 2^64 never maps two lengths to one value.
std::uint64_t length_hash(std::string_view s) { return s.size() * 0x9E3779B97F4A7C15ULL; }

// Compares three fast paths with the plain reading of the same text: single lines, the starts of
// dash lines, and the index lookups. A failed ASSERT leaves just this helper, so a caller's loop
// goes on with its next text.
void expect_scans_agree(std::string_view s, const std::string& what) {
  const auto lines = plain_lines(s);
  std::vector<std::size_t> dash_starts;
  for (const mime_detail::Line& l : lines) {
    // The scan restarts at each reference line start, so one wrong line does not shift the ones
    // after it.
    const mime_detail::Line fast = mime_detail::line_at(s, l.begin, s.size());
    ASSERT_TRUE(fast.end == l.end && fast.next == l.next) << what << " at " << l.begin;
    if (l.end - l.begin >= 2 && s.compare(l.begin, 2, "--") == 0) dash_starts.push_back(l.begin);
  }
  ASSERT_EQ(mime_detail::dash_line_starts(s), dash_starts) << what;

  const auto groups = plain_delimiter_lines(s);
  // The answers must not depend on the hash. With same_hash each lookup collides with each stored
  // token, so the index passes only if it also compares the texts themselves.
  const mime_detail::DelimiterIndex::Hash hashes[] = {&quenbase::text::keyed_hash, &same_hash, &length_hash};
  for (const mime_detail::DelimiterIndex::Hash hash : hashes) {
    const mime_detail::DelimiterIndex index(s, hash);
    // Covers every token that occurs in the text and requires the full list of its lines, so both
    // a missing and a surplus entry fail.
    for (const auto& [token, begins] : groups) {
      const auto found = index.lines_of(token);
      ASSERT_EQ(std::vector<std::size_t>(found.begin(), found.end()), begins) << what << ": --" << token;
    }
    for (const std::string absent : {"not-in-any-text", "b-\x01", "--"}) {
      // Generated text may contain one of these by chance: a line "----" has the token "--". The
      // emptiness check applies only where the plain reading did not find the token.
      if (!groups.contains(absent)) {
        EXPECT_TRUE(index.lines_of(absent).empty()) << what << ": " << absent;
      }
    }
  }
}

TEST(MimeScanning, BlockScansAndIndexAgreeWithLineByLineReading) {
  // A fixed seed, and plain remainders instead of a standard distribution, give the same texts on
  // each run and platform, so a reported round number can be reproduced.
  std::mt19937 rng(20251221);
  // Few letters, so that lines repeat and dashes meet line breaks often.
  const std::string alphabet = "--\r\n\n- \tab";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // The first 200 rounds draw lengths from 0 to 199, where the start and end of the text matter
    // most. The later ones go up to 4999, long enough to span many scanning blocks.
    const std::size_t len = rng() % (round < 200 ? 200 : 5000);
    for (std::size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    expect_scans_agree(text, "random text " + std::to_string(round));
  }
  // Many lines: the index sorts them in passes rather than in one go.
  std::string many;
  // 30000 delimiter lines share 7000 tokens, so tokens 0 to 1999 occur five times and the rest
  // four. Trailing blanks and the line ends CR LF, LF and lone CR are mixed in; the CR after "x"
  // stays alone because a dash follows it.
  for (int i = 0; i < 30000; ++i) many += "--b" + std::to_string(i % 7000) + (i % 3 ? "\r\n" : " \n") + "x\r";
  expect_scans_agree(many, "many delimiter lines");
}

TEST(MimeScanning, CorpusMessagesScanAlike) {
  const auto paths = test_support::corpus_files();
  // A skip and not a failure, so that the suite can run where the corpus is not installed.
  if (paths.empty()) GTEST_SKIP() << "corpus not found at " << test_support::corpus_root();
  // Every seventh file keeps the test short; the files differ little in shape.
  for (std::size_t i = 0; i < paths.size(); i += 7)
    expect_scans_agree(test_support::file_bytes(paths[i]), paths[i].string());
}

// ---------------------------------------------------------------------------
// Body decoding.

TEST(MimeBody, TransferEncodingsAndCharsets) {
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"base64 utf-8", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n",
       "Y2Fmw6kg4oKs\n", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"base64 with line breaks and junk", "Content-Transfer-Encoding: BASE64\n", "aGVs\r\nbG8*!\n=\n",
       "hello"},
      {"base64 missing padding", "Content-Transfer-Encoding: base64\n", "aGk", "hi"},
      {"base64 chunks each padded", "Content-Transfer-Encoding: base64\n", "QQ==QQ==", "AA"},
      {"base64 a lone trailing character", "Content-Transfer-Encoding: base64\n", "aGkhQ", "hi!"},
      {"base64 high bytes in US-ASCII", "Content-Transfer-Encoding: base64\n", "/4E=", FFFD + FFFD},
      {"base64 latin-1", "Content-Type: text/plain; charset=\"ISO-8859-1\"\nContent-Transfer-Encoding: base64\n",
       "6Q==", "\xC3\xA9"},
      {"base64 latin-1 control range and top", "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: base64\n",
       "gJ+g/w==", "\xC2\x80\xC2\x9F\xC2\xA0\xC3\xBF"},
      {"base64 utf-8 keeps a byte order mark", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n",
       "77u/aGk=", "\xEF\xBB\xBFhi"},
      {"base64 broken utf-8", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n",
       "YcM=", "a" + FFFD},
      {"quoted-printable", "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n",
       "caf=E9 =\nsoft, =3D equals\nline two", "caf\xC3\xA9 soft, = equals\nline two"},
      {"quoted-printable lower-case hex and padding",
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: Quoted-Printable\n",
       "=e2=82=ac  \nx= \t\ny", "\xE2\x82\xAC\nxy"},
      {"quoted-printable damaged escapes stand", "Content-Transfer-Encoding: quoted-printable\n",
       "a=ZZb =4 =\r\nc=", "a=ZZb =4 c"},
      {"quoted-printable CR LF kept", "Content-Transfer-Encoding: quoted-printable\n", "a\r\nb", "a\r\nb"},
      {"quoted-printable windows-1252", "Content-Type: text/plain; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n",
       "=93quoted=94 =80", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC"},
      {"8bit text passes", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n",
       "caf\xC3\xA9", "caf\xC3\xA9"},
      {"unknown transfer encoding is identity", "Content-Transfer-Encoding: x-strange\n", "as is", "as is"},
      // Text sent as it stands keeps what the paste holds, in any common set.
      {"7bit US-ASCII holding pasted text beyond ASCII", "Content-Type: text/plain; charset=US-ASCII\n",
       "caf\xC3\xA9", "caf\xC3\xA9"},
      {"8bit Latin-1 holding pasted text beyond ASCII",
       "Content-Type: text/plain; charset=Iso-8859-1\nContent-Transfer-Encoding: 8bit\n", "caf\xC3\xA9",
       "caf\xC3\xA9"},
      {"charset with a comment", "Content-Type: text/plain; charset=utf-8 (yes)\nContent-Transfer-Encoding: base64\n",
       "w6k=", "\xC3\xA9"},
      {"charset in RFC 2231 form", "Content-Type: text/plain; charset*=iso-8859-1\nContent-Transfer-Encoding: base64\n",
       "6Q==", "\xC3\xA9"},
      // 7-bit character sets are decoded from the ASCII text that carries them.
      {"iso-2022-jp", "Content-Type: text/plain; charset=iso-2022-jp\n", "\x1B$B$3$s\x1B(B!",
       "\xE3\x81\x93\xE3\x82\x93!"},
      {"utf-7", "Content-Type: text/plain; charset=utf-7\n", "caf+AOk-", "caf\xC3\xA9"},
      // The strict national sets are read by the Windows sets that mail
      // programs mean by their names.
      {"gb2312 as GBK", "Content-Type: text/plain; charset=GB2312\nContent-Transfer-Encoding: base64\n", "gUDE4w==",
       "\xE4\xB8\x82\xE4\xBD\xA0"},
      {"euc-kr as UHC", "Content-Type: text/plain; charset=euc-kr\nContent-Transfer-Encoding: base64\n", "gUHH0Q==",
       "\xEA\xB0\x82\xED\x95\x9C"},
  };
  for (const Case& c : cases) {
    const ParsedMessage m = parse_message(c.headers + "\n" + c.body);
    EXPECT_EQ(m.text_content(), c.text) << c.what;
    // Read in place only where nothing is decoded, and the same text either way.
    std::string storage;
    const std::string_view text = m.text_content(storage);
    EXPECT_EQ(text, c.text) << c.what;
    std::string headers = c.headers;
    for (char& ch : headers) ch = quenbase::text::lower_ascii(ch);
    const bool decoded = headers.find("base64") != std::string::npos ||
                         headers.find("quoted-printable") != std::string::npos ||
                         headers.find("iso-2022") != std::string::npos || headers.find("utf-7") != std::string::npos;
    EXPECT_EQ(text.data() != storage.data(), !decoded) << c.what;
  }
}

TEST(MimeBody, UnencodedCharactersBeyondAsciiPassThrough) {
  // The paste is text: characters that stand unencoded in a body are kept as
  // they are, whatever charset the part declares.
  const std::string t = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC " + u8(0x1F600);
  for (const std::string headers :
       {"", "Content-Type: text/plain; charset=us-ascii\n", "Content-Type: text/plain; charset=iso-8859-1\n",
        "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n",
        "Content-Type: text/plain; charset=iso-2022-jp\n", "Content-Type: text/plain; charset=utf-16\n"}) {
    // Even utf-16 and iso-2022-jp leave the text alone. Applying the declared charset to
    // characters that are already decoded would garble them.
    EXPECT_EQ(parse_message(headers + "\n" + t).text_content(), t) << headers;
  }
  // Next to escapes in quoted-printable, too.
  EXPECT_EQ(parse_message("Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
                          "quoted-printable\n\n\xE2\x80\x94=E9")
                .text_content(),
            "\xE2\x80\x94\xC3\xA9");
}

TEST(MimeBody, OnlyAnUnknownCharsetFails) {
  for (const std::string cs : {"x-no-such-charset", "unknown-8bit", "\"\"", "utf-8,swaplfnl"}) {
    const ParsedMessage m = parse_message("Content-Type: text/html; charset=" + cs + "\n\nbody");
    // Parsing itself succeeds, and the error appears only when the text is asked for, so callers
    // of text_content have to expect it. Encoded words in headers behave differently: there an
    // unknown charset is read as UTF-8.
    EXPECT_THROW(m.text_content(), UnknownCharset) << cs;
    // Nothing else of the part fails.
    EXPECT_EQ(m.content_type(), "text/html");
    EXPECT_NO_THROW(m.headers());
    EXPECT_NO_THROW(m.file_name());
  }
  const ParsedMessage b64 = parse_message(
      "Content-Type: text/plain; charset=bogus\nContent-Transfer-Encoding: base64\n\n!!!not base64");
  // The body is not proper base64 either, yet the charset is what gets reported, since damaged
  // base64 is no error by itself.
  EXPECT_THROW(b64.text_content(), UnknownCharset);
  // Names ICU knows under their aliases.
  for (const std::string cs : {"UTF8", "latin1", "cp1252", "ks_c_5601-1987", "gb2312", "Shift_JIS", "koi8-r"})
    EXPECT_EQ(parse_message("Content-Type: text/plain; charset=" + cs + "\n\nplain").text_content(), "plain") << cs;
}

// ---------------------------------------------------------------------------
// File names.

TEST(MimeFileName, ParametersEncodingsAndPrecedence) {
  struct Case {
    const char* what;
    std::string headers;
    // Without a value, no name was given. An empty string means that a name parameter was present
    // but held nothing, and that also stops the fall-back to the Content-Type name.
    std::optional<std::string> name;
  };
  // Numbered pieces are put in order by number and not by position: "filename*1" before
  // "filename*0" still gives "ab.exe". Encoded pieces are joined as bytes before the charset is
  // applied, so %E2%82 in piece 0 and %AC in piece 1 make one euro sign. A damaged escape stands
  // as written, as in "50%zz%.bat".
  const std::vector<Case> cases = {
      {"none", "Content-Type: text/plain\n", std::nullopt},
      {"no headers", "", std::nullopt},
      {"disposition filename", "Content-Disposition: attachment; filename=\"invoice.pdf\"\n", "invoice.pdf"},
      {"content-type name", "Content-Type: application/octet-stream; name=setup.exe\n", "setup.exe"},
      {"filename wins over name",
       "Content-Type: application/x; name=b.txt\nContent-Disposition: inline; filename=a.exe\n", "a.exe"},
      {"disposition without filename falls back",
       "Content-Type: application/x; name=b.txt\nContent-Disposition: attachment\n", "b.txt"},
      {"an empty unquoted filename is empty text too",
       "Content-Type: application/x; name=b.txt\nContent-Disposition: attachment; filename=\n", ""},
      {"encoded words inside a quoted name, one with a language",
       "Content-Disposition: inline; filename=\"3d-=?ISO-8859-1?Q?=63?=om=?US-ASCII*EN?Q?pr?=ess.gif\"\n",
       "3d-compress.gif"},
      {"an empty filename is empty text, no fall-back",
       "Content-Type: application/x; name=b.txt\nContent-Disposition: attachment; filename=\"\"\n", ""},
      {"surrounding white space goes", "Content-Disposition: attachment; filename=\"  spaced.zip \t\"\n",
       "spaced.zip"},
      {"unquoted with spaces", "Content-Disposition: attachment; filename=my invoice.pdf .exe\n",
       "my invoice.pdf .exe"},
      {"quoted with escapes and a semicolon", "Content-Disposition: attachment; filename=\"a\\\"b;c.zip\"\n",
       "a\"b;c.zip"},
      {"parameter names ignore case", "Content-Disposition: attachment; FileName=\"X.JS\"\n", "X.JS"},
      {"RFC 2231 encoded", "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rate.exe\n",
       u8(0x20AC) + " rate.exe"},
      {"RFC 2231 with language", "Content-Disposition: attachment; filename*=iso-8859-1'de'K%E4se.doc\n",
       "K\xC3\xA4se.doc"},
      {"RFC 2231 continuations", "Content-Disposition: attachment; filename*0=\"long\"; filename*1=\"name\"; "
       "filename*2=.exe\n", "longname.exe"},
      {"RFC 2231 continuations out of order", "Content-Disposition: attachment; filename*1=\"b.exe\"; filename*0=a\n",
       "ab.exe"},
      {"RFC 2231 encoded continuations", "Content-Disposition: attachment; filename*0*=utf-8''%E2%82; "
       "filename*1*=%AC; filename*2=.zip\n", u8(0x20AC) + ".zip"},
      {"RFC 2231 form wins over the plain one",
       "Content-Disposition: attachment; filename=plain.txt; filename*=utf-8''real.exe\n", "real.exe"},
      {"RFC 2231 unknown charset read as UTF-8", "Content-Type: application/x; name*=x-bogus''caf%C3%A9.js\n",
       "caf\xC3\xA9.js"},
      {"RFC 2231 damaged percent", "Content-Type: application/x; name*=utf-8''50%zz%.bat\n", "50%zz%.bat"},
      {"encoded word", "Content-Type: application/x; name=\"=?utf-8?B?cmVwb3J0LmV4ZQ==?=\"\n", "report.exe"},
      {"encoded word unquoted", "Content-Disposition: attachment; filename==?utf-8?q?a=2Ejs?=\n", "a.js"},
      {"folded parameter", "Content-Disposition: attachment;\n filename=\"folded\n .exe\"\n", "folded .exe"},
      {"filename without a disposition type", "Content-Disposition: filename=bare.scr\n", "bare.scr"},
      {"beyond ASCII unencoded", "Content-Type: application/x; name=\"\xD0\xBF\xD1\x80\xD0\xB8.exe\"\n",
       "\xD0\xBF\xD1\x80\xD0\xB8.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.headers + "\nbody").file_name(), c.name) << c.what;
}

// ---------------------------------------------------------------------------
// Hostile input: results are right and nothing fails (speed is measured by bench_mime).

TEST(MimeHostile, HugeAndUnbalancedValues) {
  // Comparing inside EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing hundreds of
  // thousands of characters. The longer values below are checked the same way.
  const std::string ats(200000, '@');
  EXPECT_TRUE(header("From: " + ats + "\n", "from") == ats);
  // The count is odd, so after 50000 pairs one quote is left open at the end.
  const std::string quotes(100001, '"');
  EXPECT_NO_THROW(header("From: " + quotes + "\n", "from"));
  const std::string open(100000, '(');
  // The comment opens 100000 levels deep and never closes, so it swallows the address and the
  // value renders empty. Handling each level by recursion would need a stack just as deep.
  EXPECT_EQ(header("From: " + open + "a@b\n", "from"), "");
  std::string angles;
  // Each bracket opens before the last one has closed, so no address is ever completed the regular
  // way.
  for (int i = 0; i < 50000; ++i) angles += "<a@b";
  EXPECT_NO_THROW(header("From: " + angles + "\n", "from"));
  std::string words;
  for (int i = 0; i < 50000; ++i) words += "=?utf-8?q?x?= ";
  // The spaces between encoded words disappear. The last one stays because no encoded word follows
  // it, which leaves 50000 letters and a single space.
  EXPECT_TRUE(header("Subject: " + words + "\n", "subject") == std::string(50000, 'x') + " ");
  std::string traps;
  // Each piece starts an encoded word but no "?=" ever ends one, so the text must come back
  // unchanged. Searching to the end again from each start would take quadratic time.
  for (int i = 0; i < 50000; ++i) traps += "=?utf-8?q?a";
  EXPECT_TRUE(header("Subject: " + traps + "\n", "subject") == traps);
  const std::string line(1 << 20, 'x');
  EXPECT_TRUE(header("X-Long: " + line + "\n", "x-long") == line);
}

TEST(MimeHostile, RandomBytesNeverFail) {
  std::mt19937 rng(20240601);
  // Weighted towards characters that steer the parser: quotes, brackets, colons, escapes, line
  // breaks and encoded-word marks. The bytes 80, C3, A9 and FF bring in broken UTF-8 and, when C3
  // meets A9, a valid character.
  const std::string alphabet = "ab:;<>()\"\\@.,= ?-\r\n\t\x80\xC3\xA9\xFF*'%_=BQ";
  // Each seed leads into a different branch, so the random tail is read as a multipart body,
  // headers, quoted-printable text, an attached message or an unfinished file name parameter.
  const std::vector<std::string> seeds = {
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n",
      "From: =?utf-8?q?a?= <x@y>\n",
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n",
      "Content-Type: message/rfc822\n\n",
      "Content-Disposition: attachment; filename*0*=utf-8''",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % seeds.size()];
    const int len = static_cast<int>(rng() % 300);
    for (int i = 0; i < len; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    // Seven shares no factor with the five seeds, so the closing delimiter reaches each seed in
    // turn: rounds 0, 7, 14, 21 and 28 use seeds 0, 2, 4, 1 and 3.
    if (round % 7 == 0) text += "\n--b--\n";
    const ParsedMessage m = parse_message(text);
    for (const ParsedMessage* p : m.all_parts()) {
      for (const auto& [name, value] : p->headers()) {
        // Rendered values have to be valid UTF-8 even when the message bytes were not.
        EXPECT_EQ(quenbase::text::to_valid_utf8(value), value);
        (void)p->header_value(name);
      }
      (void)p->has_subparts();
      (void)p->content_type();
      (void)p->file_name();
      // An unknown charset is the one accepted failure. Any other exception leaves the loop and
      // fails the test.
      try {
        const std::string t = p->text_content();
        EXPECT_EQ(quenbase::text::to_valid_utf8(t), t);
      } catch (const UnknownCharset&) {
      }
    }
  }
}

TEST(MimeHostile, InvalidUtf8InputBecomesReplacementCharacters) {
  // FF can never occur in UTF-8, and C3 needs a second byte that the text does not have, so each
  // gives one replacement character. The literal is split because "b" would otherwise be read as
  // part of the hex escape.
  const ParsedMessage m = parse_message("Subject: a\xFF" "b\n\nc\xC3");
  EXPECT_EQ(m.header_value("subject"), "a" + FFFD + "b");
  EXPECT_EQ(m.text_content(), "c" + FFFD);
}

// ---------------------------------------------------------------------------
// Real messages: every operation on every part of every file.

TEST(MimeCorpus, EveryOperationOnEveryPart) {
  const auto paths = test_support::corpus_files();
  if (paths.empty()) GTEST_SKIP() << "corpus not found at " << test_support::corpus_root();
  std::size_t files = 0, parts = 0, unknown = 0;
  for (const auto& path : paths) {
    ++files;
    const std::string where = path.string();
    // The try block covers one file at a time, so an exception is reported with its path and the
    // remaining files are still read.
    try {
      const ParsedMessage m = parse_message(test_support::file_bytes(path));
      for (const ParsedMessage* p : m.all_parts()) {
        ++parts;
        for (const auto& [name, value] : p->headers()) {
          // A new buffer for each header, so that nothing rendered for an earlier one can make a
          // later comparison succeed.
          std::string storage;
          const std::optional<std::string> copy = p->header_value(name);
          // The view comes from the overload that may point into stored text or into the buffer,
          // and it has to match the copied form on real messages as well.
          const std::optional<std::string_view> view = p->header_value(name, storage);
          EXPECT_TRUE(copy && view && *copy == *view) << where << ": " << name;
        }
        (void)p->header_value("from");
        (void)p->header_value("reply-to");
        (void)p->has_subparts();
        (void)p->content_type();
        (void)p->file_name();
        try {
          (void)p->text_content();
        } catch (const UnknownCharset&) {
          // Counted and not reported as a failure, since real mail may name charsets that cannot
          // be decoded.
          ++unknown;
        }
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << where << ": " << e.what();
    }
  }
  // Catches a corpus that is present but largely empty, which would otherwise pass with next to
  // nothing checked.
  EXPECT_GT(files, 100u);
  // The three counts go into the test report, where a change between two runs can be noticed
  // although no check depends on the exact numbers.
  RecordProperty("files", static_cast<int>(files));
  RecordProperty("parts", static_cast<int>(parts));
  RecordProperty("unknown_charsets", static_cast<int>(unknown));
}

TEST(MimeCorpus, KnownMessagesParseAsExpected) {
  const std::filesystem::path torture =
      test_support::corpus_root() / "mime/mailgun+flanker/tests/fixtures/messages/torture.eml";
  // A published torture message from the corpus; the invented nesting cases are in
  // MimeStructure.AttachedMessagesAndDigests.
  if (!std::filesystem::exists(torture)) GTEST_SKIP() << "corpus not found: " << torture;
  const ParsedMessage m = parse_message(test_support::file_bytes(torture));
  const auto parts = m.all_parts();
  EXPECT_EQ(m.content_type(), "multipart/mixed");
  // Counts direct children only, whereas the count of attached messages below covers every level.
  EXPECT_EQ(m.subparts().size(), 12u);
  std::size_t attached = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const ParsedMessage* p : parts) attached += p->content_type() == "message/rfc822";
  EXPECT_EQ(attached, 10u);
  // rfind with start position 0 can match only at the very beginning, so this tests for a prefix
  // without searching the rest of the text.
  EXPECT_EQ(parts[1]->text_content().rfind("This is a demonstration of multi-part mail", 0), 0u);
}

}  // namespace
