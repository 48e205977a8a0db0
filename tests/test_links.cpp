// The link checks: the anchor scanner against the literal pattern, and the findings
// of both passes on the shapes that real and hostile mail takes.
#include "quenbase/mime.hpp"
#include "quenbase/phishing/anchor_scan_p.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/content_tables_p.hpp"
#include "quenbase/text.hpp"
#include "tests/support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;
namespace text = quenbase::text;
using ph::F;
using ph::Finding;

namespace {

// One anchor in a form that both the pattern and the scanner can fill, with its own copies of the
// strings. Equality covers the half-open range as well as the two texts, so a scanner that finds
// the right address but ends the anchor at the wrong byte still fails.
struct Seen {
  std::size_t begin, end;
  std::string target, label;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets gtest print readable values when two lists of anchors differ.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "[" << s.begin << "," << s.end << ") target=" << s.target << " label=" << s.label;
}

// The reference result: the regular expression itself, compiled once and kept for the many
// thousand calls. DOTALL lets a label run over line ends. Group 1 is the address with its scheme,
// group 2 the label before its tags are removed.
std::vector<Seen> by_pattern(std::string_view html) {
  static const text::Pattern re(ph::ANCHOR_RE, text::Pattern::CASELESS | text::Pattern::DOTALL);
  std::vector<Seen> out;
  for (const text::Match& m : re.find_all(html))
    out.push_back({m.begin(), m.end(), std::string(m.str(html, 1)), std::string(m.str(html, 2))});
  return out;
}

// The result under test, copied into the same form as by_pattern so that the two lists can be
// compared directly, order included.
std::vector<Seen> by_scanner(std::string_view html) {
  std::vector<Seen> out;
  for (const ph::Anchor& a : ph::find_anchors(html))
    out.push_back({a.begin, a.end, std::string(a.target), std::string(a.label)});
  return out;
}

// Pieces from which the differential tests build their inputs: every element of the
// anchor shape, its near misses, and characters where case folding and the Unicode
// white-space class matter.
const std::vector<std::string> PIECES = {
    "<a",     "<A",     "<ab",     " ",        "\n",        "href=",   "HREF=",  "hhref=",
    "href",   "=",      "\"",      "'",        "http://",   "https://", "HTTPS://", "http\u017F://",
    "http:/", "x",      ".",       "/",        ">",         "</a>",    "</A>",   "</a",
    "<",      "<>",     "a",       "\u00A0",   "\u200B",    "\u3000",  "\u0085", "\u212A",
    "é",      "@",      "h",       "ttp://",  "\u180E",
};

// Joins between one and max_pieces random pieces, so the result is never empty. max_pieces must be
// at least 1, since the distribution needs its lower bound not to exceed the upper.
std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> count(1, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, PIECES.size() - 1);
  std::string s;
  for (std::size_t i = count(rng); i > 0; --i) s += PIECES[pick(rng)];
  return s;
}

// The array size is taken from the argument, so adding an option to a table needs no change here
// beyond the table's own type. An empty array is not allowed: N - 1 would wrap round to the
// largest index.
template <std::size_t N>
std::string_view one_of(std::mt19937& rng, const std::array<std::string_view, N>& options) {
  return options[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// An anchor whose every element may be missing or slightly wrong.
std::string anchorish(std::mt19937& rng) {
  static const std::array<std::string_view, 5> opens = {"<a", "<A", "<ab", "<", "<a "};
  // A ">" inside the quoted title comes before the href, and the last option puts a complete href
  // ahead of the main one, so the choice between several addresses is tested too.
  static const std::array<std::string_view, 6> pre = {"", " ", "x ", "title=\"a>b\" ", "\n",
                                                      " href=http://p.example "};
  static const std::array<std::string_view, 6> hrefs = {"href=", "HREF=", "hhref=", "href", "href =", " href="};
  static const std::array<std::string_view, 3> quotes = {"", "\"", "'"};
  static const std::array<std::string_view, 6> schemes = {"http://", "https://", "HTTPS://",
                                                          "http\u017F://", "http:/", "ttp://"};
  // Covers characters on both sides of the rule for where an address ends: the no-break space, the
  // quote and ">" end it, the zero-width space does not. The empty target leaves a scheme with
  // nothing of its own behind it.
  static const std::array<std::string_view, 9> targets = {"x.example", "", "a b", "x\u00A0y", "x\u200By",
                                                          "\u00E9.example", "x>y", "x\"y", "x/y?z=1"};
  // The last two options add a second href after the first, one that is no web address and one
  // that is, which matters because the last usable href is the one taken.
  static const std::array<std::string_view, 5> post = {"", " ", "y='z'", " href=mailto:x",
                                                       " href=https://q.example"};
  static const std::array<std::string_view, 4> gts = {">", "", " >", ">>"};
  // The last label opens another anchor inside this one, so an outer anchor has to swallow an
  // inner one up to the shared closing tag.
  static const std::array<std::string_view, 6> labels = {"l", "", "http://b.example/", "<b>x</b>", "\n",
                                                         "<a href=http://c.example>c"};
  static const std::array<std::string_view, 5> closes = {"</a>", "</A>", "", "</a", "</a >"};
  std::string s;
  // A braced list is evaluated from left to right, so the draws happen in the order in which the
  // pieces stand in the anchor. The quote is drawn twice on purpose: the opening and closing
  // quotes may differ, or just one of them may be missing.
  for (std::string_view piece :
       {one_of(rng, opens), one_of(rng, pre), one_of(rng, hrefs), one_of(rng, quotes), one_of(rng, schemes),
        one_of(rng, targets), one_of(rng, quotes), one_of(rng, post), one_of(rng, gts), one_of(rng, labels),
        one_of(rng, closes)})
    s += piece;
  return s;
}

// One to three near-anchors with noise before, between and after them.
std::string random_html(std::mt19937& rng) {
  // Leading noise keeps the first near-anchor from always standing at offset 0, so wrong begin
  // offsets show up.
  std::string s = random_text(rng, 3);
  for (std::size_t i = std::uniform_int_distribution<std::size_t>(1, 3)(rng); i > 0; --i)
    s += anchorish(rng) + random_text(rng, 3);
  return s;
}

// Calls `take` with the path and the text (ill-formed UTF-8 repaired) of every
// corpus file, until a fatal failure; false when there is no corpus.
bool for_each_corpus_text(const std::function<void(const std::filesystem::path&, const std::string&)>& take) {
  // An empty list of files means that the corpus is absent. The callers turn the false result into
  // a skipped test rather than a pass that compared nothing.
  const auto files = test_support::corpus_files();
  // A failed ASSERT inside the callback returns from the callback alone, so the loop has to ask
  // gtest whether to go on. Without that question one broken rule would be reported again for file
  // after file.
  for (std::size_t i = 0; i < files.size() && !testing::Test::HasFatalFailure(); ++i)
    take(files[i], text::to_valid_utf8(test_support::file_bytes(files[i])));
  return !files.empty();
}

}  // namespace

// The expected values come from the pattern, not from a hand-written list, so a new shape needs
// only its HTML. The strings that name a rule, such as "last href wins", describe what the pattern
// does and are not checked by themselves.
TEST(AnchorScanner, AgreesWithThePatternOnTrickyShapes) {
  const std::vector<std::string> cases = {
      R"(<a href="http://a.example/">x</a>)",
      R"(<A HREF='HTTPS://A.EXAMPLE'>y</A>)",
      R"(<a href=http://one.example data-href="https://two.example">last href wins</a>)",
      R"(<a href=http://one.example href=mailto:x@y>only the web one</a>)",
      R"(<a title="a>b" href=http://x.example>quoted > before the href</a>)",
      R"(<a href="http://x.example/" title="a>b">quoted > after the address</a>)",
      R"(<abbr href=http://x.example>abbreviation</abbr> runs on </a>)",
      R"(<a href=http://one.example>one <a href=http://two.example>two</a>)",
      R"(<a href=http://unclosed.example>never closed)",
      R"(<ahref=http://x.example>no character before href</a>)",
      "<a\nhref=http://x.example\n>line\nbreaks\n</a>",
      R"(<a href= http://x.example>space after =</a>)",
      R"(<a href=http://>no target</a>)",
      R"(<a href=http:// x>space right after</a>)",
      "<a href=http\u017F://x.example>long s</a>",
      "<a href=http://x\u00A0y.example>no-break space ends it</a>",
      "<a href=http://x\u200By.example>zero-width space does not</a>",
      R"(<a <a href=http://x.example>two opens</a>)",
      R"(<a></a><a href=http://x.example>after an empty anchor</a>)",
      R"(</a><a href=http://x.example>l</a></a>)",
      R"(<a href=http://x.example>l</A ><a href=http://y.example>m</a>)",
      R"(<a href="http://a.example"href='http://b.example'>l</a>)",
      R"(<a hhref=http://x.example>l</a>)",
      R"(<a href=http://x.example></a>)",
      R"(<a href=http://x.example>>l</a>)",
      "<a href=http://bänk.example>é</a>",
      R"(<a href=http://x.example><a href=http://y.example>l</a>)",
      R"(text <a)",
      R"(<a href=http://x.example)",
      R"(<a href=http://a.example/><a href=http://b.example/>l <b>bold</b></a>)",
      R"(<a href=http://a.example/>>>)",
      R"(<a x href=http://a.example/ y='z'>l</a> <a z>no href</a> <a href='https://c.example/'>m</a>)",
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(by_scanner(html), by_pattern(html));
  }
  // The table must exercise both outcomes.
  EXPECT_FALSE(by_scanner(cases[0]).empty());
  // Cases are picked by position, so new ones belong after these two. Case 4 has title="a>b"
  // before its href: the ">" inside the quotes already ends the tag, and no anchor is found.
  EXPECT_TRUE(by_scanner(cases[4]).empty());
}

TEST(AnchorScanner, AgreesWithThePatternOnRandomShortTexts) {
  // A fixed seed gives the same engine output on each run, so a failure can be looked into again.
  std::mt19937 rng(20240611);
  int with_match = 0;
  for (int i = 0; i < 30000; ++i) {
    // Odd rounds join loose pieces, which rarely make a whole anchor but reach odd partial forms.
    // Even rounds start from near-anchors, which supply most of the real matches.
    const std::string html = i % 2 ? random_text(rng, 14) : random_html(rng);
    const std::vector<Seen> expected = by_pattern(html);
    // Stops at the first difference, with the text that caused it in the message; going on could
    // print thousands of failures with one cause.
    ASSERT_EQ(by_scanner(html), expected) << html;
    with_match += expected.empty() ? 0 : 1;
  }
  // The generator must produce matches often enough for the comparison to mean something.
  EXPECT_GT(with_match, 300);
  std::printf("random texts with an anchor: %d of 30000\n", with_match);
}

// Long enough for the scanner's block searches, with hops between its landmarks
// both shorter and longer than a block.
TEST(AnchorScanner, AgreesWithThePatternOnLongRandomTexts) {
  std::mt19937 rng(20261221);
  for (int i = 0; i < 1500; ++i) {
    std::string html;
    // Up to 30 rounds are joined, each followed by 0 to 100 letters "x". These runs stretch the
    // distance from one "<", ">" or "href" to the next, so a landmark can fall before, on or after
    // a block edge.
    for (std::size_t k = std::uniform_int_distribution<std::size_t>(1, 30)(rng); k > 0; --k)
      html += random_html(rng) + std::string(std::uniform_int_distribution<std::size_t>(0, 100)(rng), 'x');
    ASSERT_EQ(by_scanner(html), by_pattern(html)) << html;
  }
}

// The address search tries the pattern only after a scheme; it must find what the
// plain search of the pattern finds, in the same order and up to the same limit.
namespace {

// The limit is handed to the pattern search itself, so the reference also stops after that many
// matches instead of being cut afterwards.
std::vector<std::string> addresses_by_pattern(std::string_view text, std::size_t limit) {
  static const text::Pattern link(ph::LINK_RE, text::Pattern::CASELESS);
  std::vector<std::string> out;
  for (const text::Match& m : link.find_all(text, limit)) out.emplace_back(m.str(text));
  return out;
}

// The search yields views into the text; they are copied so that both helpers return the same
// type.
std::vector<std::string> addresses_by_search(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  for (const std::string_view a : ph::find_web_addresses(text, limit)) out.emplace_back(a);
  return out;
}

}  // namespace

TEST(AddressSearch, AgreesWithThePattern) {
  // The letters that fold to ASCII, U+017F to "s" and U+212A to "k", test the caseless scheme. The
  // zero byte needs the counted constructor, as a literal would end before it. The last two pieces
  // are ill-formed UTF-8, on which both searches must agree as well.
  const std::vector<std::string> pieces = {
      "http", "https", "HTTPS", "hTtP", "http\u017F", "http\u212A", "s", "://", ":/", "//", ":", "/", "h",
      "a", ".example", " ", "\n", "<", ">", "\"", "'", ")", "]", "\u00A0", "\u3000", "\u180E", "\u00E9", "?q=1",
      "\u0085", "\uFFFD", std::string(1, '\0'), "\xFF", "\xE2\x80"};
  std::mt19937 rng(20261221);
  for (int n = 0; n < 30000; ++n) {
    std::string s;
    for (int k = 1 + static_cast<int>(rng() % 16); k > 0; --k) s += pieces[rng() % pieces.size()];
    // One round in four uses a limit of 1 to 3, low enough to cut the result. Sixteen pieces
    // cannot hold 60 addresses, so the other rounds compare complete lists.
    const std::size_t limit = rng() % 4 == 0 ? 1 + rng() % 3 : 60;
    ASSERT_EQ(addresses_by_search(s, limit), addresses_by_pattern(s, limit)) << s;
  }
  // Each code point is put between "a" and "b", so the result tells whether it ends the address or
  // joins it. Surrogates are left out because well-formed UTF-8 has no encoding for them.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string address = "http://a";
    text::append_utf8(address, cp);
    address += "b";
    ASSERT_EQ(addresses_by_search(address, 60), addresses_by_pattern(address, 60)) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
  }
}

// Whole messages are searched, headers and encoded parts included, not just their decoded text.
// The limit is set so high that in practice no address is left out of the comparison.
TEST(AddressSearch, AgreesWithThePatternOnRealMail) {
  const bool found = for_each_corpus_text([](const std::filesystem::path& path, const std::string& mail) {
    ASSERT_EQ(addresses_by_search(mail, 1000000), addresses_by_pattern(mail, 1000000)) << path;
  });
  if (!found) GTEST_SKIP() << "no corpus at " << test_support::corpus_root();
}

TEST(TagReplacement, AgreesWithThePattern) {
  static const text::Pattern tag(ph::TAG_RE);
  // Near misses matter here: "<>" has nothing between its brackets, "<p" is never closed, and in
  // "a < b > c" a plain comparison has the shape of a tag.
  const std::vector<std::string> cases = {"<p>Hi <b>you</b></p>", "<>", "<<b>", "a < b > c", "<a\nhref=x>",
                                          "<p", "x>y", "<>>", "<x><>", "é<é>é"};
  // The empty replacement joins the text on both sides of a tag, the space keeps it apart; both
  // must agree with the pattern.
  for (const std::string& s : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ph::replace_tags(s, " "), tag.replace_all(s, " "));
    EXPECT_EQ(ph::replace_tags(s, ""), tag.replace_all(s, ""));
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = random_text(rng, 10);
    ASSERT_EQ(ph::replace_tags(s, " "), tag.replace_all(s, " ")) << s;
  }
  // Long enough for the block copies, with runs of plain text of every length
  // between the tags, and replacements longer than the shortest tag.
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Runs of 0 to 40 letters follow the pieces, so the plain text between two tags can be empty,
    // shorter than a block or longer.
    for (std::size_t k = std::uniform_int_distribution<std::size_t>(1, 20)(rng); k > 0; --k)
      s += random_text(rng, 4) + std::string(std::uniform_int_distribution<std::size_t>(0, 40)(rng), 'x');
    for (const std::string_view replacement : {" ", "", "[a tag]"})
      ASSERT_EQ(ph::replace_tags(s, replacement), tag.replace_all(s, replacement)) << s;
  }
  // The output outgrows the input at each step: 1000 tags of 3 bytes make 3000 bytes, their
  // replacements 7000. Room reckoned from the input length alone would not be enough. The expected
  // text is built by hand here, without the pattern.
  std::string tags_only, replaced;
  for (int k = 0; k < 1000; ++k) tags_only += "<x>", replaced += "[a tag]";
  EXPECT_EQ(ph::replace_tags(tags_only, "[a tag]"), replaced);
}

// Real HTML, as the body checks take it from the messages of the corpus.
TEST(AnchorScanner, AgreesWithThePatternOnTheHtmlOfRealMail) {
  int pages = 0, anchors = 0;
  const bool found = for_each_corpus_text([&](const std::filesystem::path& path, const std::string& mail) {
    // Only the HTML half of the pair is used. A message without any is passed over and not counted
    // as a page.
    const std::string html = ph::_body_text(quenbase::mime::parse_message(mail)).second;
    if (html.empty()) return;
    const std::vector<Seen> expected = by_pattern(html);
    ASSERT_EQ(by_scanner(html), expected) << path;
    ++pages;
    anchors += static_cast<int>(expected.size());
  });
  if (!found) GTEST_SKIP() << "no corpus at " << test_support::corpus_root();
  // A corpus without a single anchor must fail, since both sides would then agree on empty lists
  // and prove nothing.
  EXPECT_GT(anchors, 0);
  std::printf("real HTML parts compared: %d, anchors: %d\n", pages, anchors);
}

// An address ends at white space in the Unicode sense and nowhere else, in the address
// pattern, the anchor pattern and the scanner alike; MONGOLIAN VOWEL SEPARATOR, which
// the engine's "\s" would take, is no longer white space and so does not end one.
TEST(AnchorScanner, AddressesEndAtUnicodeWhiteSpaceOnly) {
  static const text::Pattern link(ph::LINK_RE, text::Pattern::CASELESS);
  EXPECT_FALSE(text::is_space(0x180E));
  // Goes through every code point, so the three places that decide what ends an address cannot
  // drift apart unnoticed on a rare character.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string c;
    text::append_utf8(c, cp);
    const std::string address = "http://a" + c + "b";
    const bool space = text::is_space(cp);
    const std::optional<text::Match> m = link.search(address);
    ASSERT_TRUE(m);
    // The test for ASCII must come before the cast to char, which keeps only the low byte: U+013C
    // would turn into 0x3C, the "<", and be taken for a character that ends the address.
    const bool link_stops = space || (cp < 0x80 && std::string_view("<>\"')]").find(static_cast<char>(cp)) !=
                                                      std::string_view::npos);
    ASSERT_EQ(m->str(address), link_stops ? "http://a" : address) << std::hex << "U+" << static_cast<std::uint32_t>(cp);

    ASSERT_EQ(ph::is_pattern_space(cp), space) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
    // ASCII, white space, U+180E and every 64th other code point go on to the slower anchor
    // comparison. U+00C0, for example, is checked there and U+00C1 is not.
    if (cp >= 0x80 && cp % 64 != 0 && !space && cp != 0x180E) continue;  // the scanner is checked on a sample
    // The href has no quotes, so that the character under test, not a closing quote, decides where
    // the target ends.
    const std::string html = "<a href=" + address + ">http://a/</a>";
    const std::vector<Seen> scanned = by_scanner(html);
    ASSERT_EQ(scanned, by_pattern(html)) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
    const bool target_stops = space || cp == '"' || cp == '\'' || cp == '>';
    ASSERT_EQ(scanned.size(), 1u);
    ASSERT_EQ(scanned[0].target, target_stops ? "http://a" : address) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
  }
}

namespace {

// These helpers repeat the full wording of the findings, so a changed title, severity or
// explanation in the link checks fails the tests until it is changed here too. This one shows the
// claimed host first, then the real one.
Finding mismatch(const std::string& claimed, const std::string& target) {
  return F("critical", "A link points somewhere other than it says",
           "The text reads as one address and the link goes to another.", claimed + "  ->  " + target);
}
// The evidence is the address as written, capitals and path included, whereas the findings about a
// domain name show the lower-cased host.
Finding shortener(const std::string& address) {
  return F("medium", "Shortened link hides its destination",
           "You cannot see where this goes without following it.", address);
}
Finding brand(const std::string& word, const std::string& host) {
  return F("high", "Link domain imitates " + word,
           "The link's domain contains the brand name but is not the brand.", host);
}
Finding lookalike(const std::string& host) {
  return F("critical", "Link uses look-alike characters",
           "The domain reads as a familiar name but is composed of characters from another alphabet.",
           host);
}
// The host serves as explanation and as evidence.
Finding risky(const std::string& host) {
  return F("medium", "Link on a high-abuse top-level domain", host, host);
}
Finding bare(const std::string& address) {
  return F("high", "Link goes to a bare IP address",
           "Real services use names. An IP address avoids leaving a domain to be reported and "
           "taken down.",
           address);
}
Finding hidden(const std::string& address) {
  return F("critical", "Link contains an @, hiding the real host",
           "Everything before the @ is ignored by the browser; the real destination is what "
           "follows it.",
           address);
}

// The two inputs of the link check and the findings they must give, in order. Because both passes
// look at the HTML, expected has to hold what either of them reports.
struct LinkCase {
  const char* name;
  std::string body, html;
  std::vector<Finding> expected;
};

// Compares the complete lists, so an extra, repeated or misplaced finding fails as well. EXPECT
// lets the later cases run after a failure, and the trace names the case concerned.
void expect_cases(const std::vector<LinkCase>& cases) {
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ph::_check_links(c.body, c.html), c.expected);
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

}  // namespace

TEST(AnchorPass, ComparesTheShownHostWithTheTarget) {
  expect_cases({
      {"label on another registrable domain", "",
       R"(<a href="https://evil.example/login">https://www.bank.example/</a>)",
       {mismatch("www.bank.example", "evil.example")}},
      {"label in capitals is not judged", "",
       R"(<a href="https://evil.example/">HTTPS://www.bank.example/</a>)", {}},
      {"label that is not an address is not judged", "",
       R"(<a href=https://evil.example/>Click here</a>)", {}},
      {"a word beginning with http is compared unchanged", "",
       R"(<a href=https://evil.example/>httpfoo</a>)", {mismatch("httpfoo", "evil.example")}},
      {"tags inside the label are dropped and white space trimmed", "",
       "<a href=https://evil.example/>\n  <b>https://<i>www.bank.example</i></b>/\u00A0</a>",
       {mismatch("www.bank.example", "evil.example")}},
      {"same registrable domain, other sub-domain", "",
       R"(<a href=https://login.bank.example/x>https://www.bank.example/</a>)", {}},
      {"port in the label counts as part of the host", "",
       R"(<a href=https://www.bank.example/>https://www.bank.example:8443/</a>)",
       {mismatch("www.bank.example:8443", "www.bank.example")}},
      {"trailing dot in the label stays", "",
       R"(<a href=https://www.bank.example/>https://www.bank.example./</a>)",
       {mismatch("www.bank.example.", "www.bank.example")}},
      {"port in the target alone is cut off", "",
       R"(<a href=https://www.bank.example:8443/>https://www.bank.example/</a>)", {}},
      {"target host beginning outside ASCII is the whole authority", "",
       "<a href=http://\u00C9bank.example/>http://bank.example/</a>",
       {mismatch("bank.example", "\u00E9bank.example")}},
      {"target host ends before a letter outside ASCII", "",
       "<a href=http://bank\u00E9.example/>http://bank/</a>", {}},
      {"a user name before @ becomes the target host; the address pass reports the @", "",
       R"(<a href="http://bank.example@evil.example/">http://bank.example/</a>)",
       {hidden("http://bank.example@evil.example/")}},
      {"an unclosed anchor swallows the next one", "",
       "<a href=http://one.example/>http://bank.example/ "
       "<a href=http://two.example/>http://three.example/</a>",
       {mismatch("bank.example", "one.example")}},
      {"every mismatching anchor counts, repeats included", "",
       repeat(R"(<a href=http://evil.example/>http://bank.example/</a>)", 3),
       {mismatch("bank.example", "evil.example"), mismatch("bank.example", "evil.example"),
        mismatch("bank.example", "evil.example")}},
      {"the body is not scanned for anchors", R"(<a href=https://evil.example/>https://bank.example/</a>)",
       "", {}},
  });
}

// Hosts are lower-cased, lose a trailing dot and are then judged once each, so "Evil.TK" and
// "evil.tk." make one finding. Characters that join the host change its last label: "tk" plus
// U+200B is no risky domain, but the character lies above U+2000 and is reported as a look-alike.
// U+180E lies below that threshold, so nothing is reported at all.
TEST(AddressPass, ReadsTheHostAsWritten) {
  expect_cases({
      {"full stop after the host is removed", "Go to http://evil.tk. Then", "", {risky("evil.tk")}},
      {"comma after the host stays", "Go to http://paypal-login.example, now", "",
       {brand("paypal", "paypal-login.example,")}},
      {"closing typographic quote joins the host", "See \u201Chttp://bank.example\u201D", "",
       {lookalike("bank.example\u201D")}},
      {"ellipsis joins the host", "See http://bank.example\u2026", "", {lookalike("bank.example\u2026")}},
      {"no-break space and ideographic space end the address", "http://a.tk\u00A0x http://b.tk\u3000y", "",
       {risky("a.tk"), risky("b.tk")}},
      {"zero-width space does not", "http://a.tk\u200B/", "", {lookalike("a.tk\u200B")}},
      {"nor does the Mongolian vowel separator", "http://a.tk\u180E/ http://b.tk\u180E", "", {}},
      {"one host, several spellings, one set of findings", "http://Evil.TK/a HTTP://evil.tk./b", "",
       {risky("evil.tk")}},
      {"shortener, evidence as written", "https://BIT.LY/x https://t.co/y", "",
       {shortener("https://BIT.LY/x"), shortener("https://t.co/y")}},
      {"a sub-domain of a shortener is none", "https://www.bit.ly/abc", "", {}},
      {"four digit runs with a port", "http://192.168.10.7:8080/x", "",
       {bare("http://192.168.10.7:8080/x")}},
      {"no range is tested, digits of any script count", "http://999.1.1.1/ http://\u0661.\u0662.\u0663.\u0664/",
       "", {bare("http://999.1.1.1/"), bare("http://\u0661.\u0662.\u0663.\u0664/")}},
      {"three runs or letters are no bare address", "http://1.2.3/ http://1.2.3.4a/", "", {}},
      {"user name and password: host is the user name, the @ is reported",
       "http://user:pw@bank.example/", "", {hidden("http://user:pw@bank.example/")}},
      {"@ in a query right after the host", "http://bank.example?u=a@b.example", "",
       {hidden("http://bank.example?u=a@b.example")}},
      {"@ after a slash is no hidden host", "http://bank.example/?u=a@b.example", "", {}},
      {"greek capital iota lower-cases to a letter that is not judged", "http://\u0399cloud.example/",
       "", {}},
      {"checks run in their order for one host", "http://p\u0430ypal-secure.tk/", "",
       {brand("paypal", "p\u0430ypal-secure.tk"), lookalike("p\u0430ypal-secure.tk"),
        risky("p\u0430ypal-secure.tk")}},
      {"hosts in the order they first occur, body before HTML", "http://b.tk/",
       R"(<a href=http://evil.example/>http://bank.example/</a> http://a.tk/ http://b.tk/)",
       {mismatch("bank.example", "evil.example"), risky("b.tk"), risky("a.tk")}},
      {"empty host is passed over", "http:///path http://./x", "", {}},
      {"nothing in, nothing out", "", "", {}},
  });
}

TEST(AddressPass, CutsAddressEvidenceButNotHosts) {
  const std::string long_path = "https://bit.ly/" + repeat("\u00E9", 200);
  // This host has 165 characters, well over the 120 at which addresses are cut, and must still
  // appear whole.
  const std::string long_host = "paypal-" + repeat("x", 150) + ".example";
  expect_cases({
      {"address cut to 120 characters", long_path, "", {shortener(text::cut(long_path, 120))}},
      {"host never cut", "http://" + long_host + "/", "", {brand("paypal", long_host)}},
  });
}

TEST(AddressPass, LooksAtTheFirstSixtyMatchesOnly) {
  std::string distinct;
  // Fills 59 of the 60 places with harmless hosts, so the next address is the last one examined.
  // The numbers keep the hosts distinct; the case with repeats shows that the budget counts
  // matches, not hosts.
  for (int i = 0; i < 59; ++i) distinct += "http://ok" + std::to_string(i) + ".example/ ";
  expect_cases({
      {"the sixtieth match is examined", distinct + "http://evil.tk/", "", {risky("evil.tk")}},
      {"the sixty-first is not", distinct + "http://ok.example/ http://evil.tk/", "", {}},
      {"repeats use up the budget", repeat("http://ok.example/ ", 60) + "http://evil.tk/", "", {}},
      {"the HTML comes after the body in the budget", repeat("http://ok.example/ ", 60),
       "http://evil.tk/", {}},
      {"the HTML's first address can be the sixtieth", distinct, "http://evil.tk/ http://evil.ml/",
       {risky("evil.tk")}},
      {"an address at the end of the body ends there", "http://ok.example", "http://evil.tk",
       {risky("evil.tk")}},
  });
}

// A host is looked up whole and in lower case, so an entry with a capital letter could never
// match, and one with a sub-domain would cover only that exact name.
TEST(Shorteners, AreBareTwoLabelLowerCaseHosts) {
  for (std::string_view host : ph::SHORTENERS) {
    SCOPED_TRACE(host);
    EXPECT_EQ(std::count(host.begin(), host.end(), '.'), 1);
    EXPECT_EQ(text::lower(host), host);
    // Expecting exactly one finding also shows that no entry contains a brand name or ends in a
    // risky top-level domain, either of which would add a second.
    EXPECT_EQ(ph::_check_links("https://" + std::string(host) + "/x", ""),
              std::vector<Finding>{shortener("https://" + std::string(host) + "/x")});
  }
}
