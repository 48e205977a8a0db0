#include "quenbase/text.hpp"
#include "quenbase/text/keyed_hash.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <optional>
#include <random>

#include <string>
#include <thread>
#include <vector>

namespace t = quenbase::text;

namespace {

std::string u8(char32_t cp) {
  std::string s;
  t::append_utf8(s, cp);
  return s;
}

TEST(TextCodePoints, LengthAndCutCountCodePoints) {
  struct Case {
    std::string text;
    std::size_t length;
    std::size_t cut_at;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"", 0, 3, ""},
      {"abc", 3, 2, "ab"},
      {"abc", 3, 10, "abc"},
      {"abc", 3, 0, ""},
      // An ASCII head cut at, or just before, the first other character.
      {"ab\xC3\xA9x", 4, 2, "ab"},
      {"ab\xC3\xA9x", 4, 3, "ab\xC3\xA9"},
      {"caf\xC3\xA9!", 5, 4, "caf\xC3\xA9"},
      {"\xE2\x80\x94\xE2\x80\x94", 2, 1, "\xE2\x80\x94"},  // em dashes
      {"\xF0\x9F\x98\x80x", 2, 1, "\xF0\x9F\x98\x80"},      // outside the BMP
      // Ill-formed bytes count one each and are never split off a sequence.
      {"a\xFF" "b", 3, 2, "a\xFF"},
      {"\xE2\x82", 2, 1, "\xE2"},            // truncated sequence
      {"\xC0\xAF", 2, 1, "\xC0"},            // overlong form
      {"\xED\xA0\x80", 3, 1, "\xED"},        // UTF-16 surrogate
      {"\xF4\x90\x80\x80", 4, 1, "\xF4"},    // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t::length(c.text), c.length) << c.text;
    EXPECT_EQ(t::cut(c.text, c.cut_at), c.cut) << c.text;
    for (std::size_t n : {c.length, c.length + 1, c.cut_at})
      EXPECT_EQ(t::has_length_at_least(c.text, n), c.length >= n) << c.text << " " << n;
  }
}

TEST(TextCodePoints, IterationAndEncodingRoundTrip) {
  const std::vector<char32_t> cps = {U'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  std::string s;
  for (char32_t cp : cps) t::append_utf8(s, cp);
  std::size_t pos = 0;
  for (char32_t cp : cps) EXPECT_EQ(t::next_code_point(s, pos), cp);
  EXPECT_EQ(pos, s.size());

  // Values that are no scalar values are written as U+FFFD.
  EXPECT_EQ(u8(0xD800), u8(0xFFFD));
  EXPECT_EQ(u8(0x110000), u8(0xFFFD));

  const std::string bad = "x\xE2\x82y";
  pos = 1;
  EXPECT_EQ(t::next_code_point(bad, pos), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
}

TEST(TextCodePoints, ToValidUtf8ReplacesEachBadByte) {
  EXPECT_EQ(t::to_valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(t::to_valid_utf8("a\xFF" "b"), "a" + u8(0xFFFD) + "b");
  // One U+FFFD per maximal ill-formed subpart, as other decoders give.
  EXPECT_EQ(t::to_valid_utf8("\xE2\x82"), u8(0xFFFD));
  EXPECT_EQ(t::to_valid_utf8("\xE2\x82x"), u8(0xFFFD) + "x");
  EXPECT_EQ(t::to_valid_utf8("\xF0\x9F\x98"), u8(0xFFFD));
  EXPECT_EQ(t::to_valid_utf8("\xE0\x80\x80"), u8(0xFFFD) + u8(0xFFFD) + u8(0xFFFD));  // overlong
  EXPECT_EQ(t::to_valid_utf8("\xED\xA0\x80"), u8(0xFFFD) + u8(0xFFFD) + u8(0xFFFD));  // surrogate
  EXPECT_EQ(t::to_valid_utf8("\xC3\xC3\xA9"), u8(0xFFFD) + "\xC3\xA9");
  EXPECT_EQ(t::to_valid_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Against ICU's own reading of UTF-8, on random bytes drawn mostly from the
// edges of the well-formed ranges, with ASCII runs long enough for the fast path.
TEST(TextCodePoints, ValidityAgreesWithIcu) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const auto icu_valid = [](const std::string& s) {
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
      if (c < 0) return false;
    }
    return true;
  };
  std::mt19937 random(7);
  std::size_t valid = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string s(random() % 24, 'a');
    if (random() % 4 == 0) s.insert(random() % (s.size() + 1), std::string(random() % 40, 'q'));
    for (char& c : s)
      if (random() % 3 != 0) c = static_cast<char>(edges[random() % sizeof edges]);
    if (random() % 2 == 0) s += u8(static_cast<char32_t>(random() % 0x110000));
    ASSERT_EQ(t::is_valid_utf8(s), icu_valid(s)) << testing::PrintToString(s);
    valid += icu_valid(s);
  }
  EXPECT_GT(valid, 1000u);  // the draw reaches well-formed text too
}

// Long ASCII runs are checked in blocks; one bad or good sequence anywhere in or
// after them must still be seen.
TEST(TextCodePoints, ValidityInsideLongAsciiRuns) {
  for (const std::size_t length : {15u, 16u, 63u, 64u, 65u, 127u, 128u, 129u, 200u})
    for (std::size_t at = 0; at < length; ++at) {
      std::string s(length, 'a');
      s[at] = '\xFF';
      EXPECT_FALSE(t::is_valid_utf8(s)) << length << " " << at;
      s.replace(at, 1, "\xC3\xA9");
      EXPECT_TRUE(t::is_valid_utf8(s)) << length << " " << at;
      s.resize(at + 1);  // the sequence cut short at the end
      EXPECT_FALSE(t::is_valid_utf8(s)) << length << " " << at;
    }
}

// The repair copies well-formed runs whole; against ICU's decoder, which also gives
// one U+FFFD per maximal ill-formed subpart, on random bytes: valid characters of
// every length, bytes from the edges of the well-formed ranges, and ASCII runs long
// enough for the fast path, in long and short texts.
TEST(TextCodePoints, ToValidUtf8AgreesWithIcu) {
  const unsigned char edges[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  const auto icu_repair = [](const std::string& s) {
    std::string out;
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
      if (c < 0) out += "\xEF\xBF\xBD";
      else out.append(s, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return out;
  };
  const char32_t samples[] = {0xE9, 0x3B1, 0x20AC, 0x4E2D, 0xFFFD, 0x1F600, 0x10FFFF};
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t pieces = random() % (round % 10 == 0 ? 400 : 12);
    for (std::size_t i = 0; i < pieces; ++i) {
      switch (random() % 4) {
        case 0: s.append(random() % 40, 'a'); break;
        case 1: s += u8(samples[random() % std::size(samples)]); break;
        case 2: s += static_cast<char>(edges[random() % sizeof edges]); break;
        default: s += u8(samples[random() % std::size(samples)]).substr(0, 1 + random() % 2); break;
      }
    }
    ASSERT_EQ(t::to_valid_utf8(s), icu_repair(s)) << testing::PrintToString(s);
  }
}

// Well-formed text is had only through a check: ill-formed bytes give no view, or
// a view of their repair; well-formed ones are viewed where they stand.
TEST(TextCodePoints, WellFormedTextIsOnlyMadeByChecking) {
  const std::vector<std::string> inputs = {
      "", "plain ascii", " caf\xC3\xA9 " + u8(0x3000), "a\xFF" "b", "\xE2\x82", "\xED\xA0\x80", "\xC3\xC3\xA9 ",
  };
  for (const std::string& in : inputs) {
    const bool valid = t::is_valid_utf8(in);
    const std::optional<t::Utf8View> checked = t::Utf8View::checked(in);
    ASSERT_EQ(checked.has_value(), valid) << testing::PrintToString(in);
    std::string repaired = "untouched";
    const t::Utf8View view = t::Utf8View::repaired(in, repaired);
    EXPECT_EQ(view.view(), t::to_valid_utf8(in)) << testing::PrintToString(in);
    if (valid) {
      EXPECT_EQ(checked->view().data(), in.data());
      EXPECT_EQ(view.view().data(), in.data());
      EXPECT_EQ(repaired, "untouched");
    } else {
      EXPECT_EQ(view.view().data(), repaired.data());
    }
    EXPECT_EQ(view.trimmed().view(), t::trim(view.view()));
    EXPECT_TRUE(t::is_valid_utf8(view.trimmed().view()));
    EXPECT_EQ(t::Utf8Text(in).str(), t::to_valid_utf8(in));
    // The bytes to check may be the buffer the repair goes to.
    std::string buffer = in;
    EXPECT_EQ(t::Utf8View::repaired(buffer, buffer).view(), t::to_valid_utf8(in));
  }
}

TEST(TextSpace, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                      0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(t::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  for (char32_t cp : {0x00, 0x1C, 0x1F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x61, 0xFFFD})
    EXPECT_FALSE(t::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(TextSpace, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::string nbsp = u8(0xA0), ideo = u8(0x3000), zwsp = u8(0x200B);
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n ", ""},
      {nbsp + ideo + "mail" + ideo + "\n", "mail"},
      {" a b ", "a b"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {"\xFF ", "\xFF"},
      {" caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(t::trim(c.in), c.out) << c.in;
}

TEST(TextUnicode, NfkcAndFullLowerCasing) {
  // Fullwidth letters and compatibility forms fold to plain ones.
  EXPECT_EQ(t::nfkc("\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x99"), "pay");  // ｐａｙ
  EXPECT_EQ(t::nfkc("\xEF\xAC\x81"), "fi");                             // ﬁ ligature
  EXPECT_EQ(t::nfkc("e\xCC\x81"), "\xC3\xA9");                          // composes
  EXPECT_EQ(t::nfkc(""), "");

  EXPECT_EQ(t::lower("PayPal-LOGIN.Example"), "paypal-login.example");
  // Full mapping: one code point may become two.
  EXPECT_EQ(t::lower("\xC4\xB0"), "i\xCC\x87");  // İ
  // GREEK CAPITAL IOTA becomes the small iota; CYRILLIC CAPITAL O the small o.
  EXPECT_EQ(t::lower("\xCE\x99"), "\xCE\xB9");
  EXPECT_EQ(t::lower("\xD0\x9E"), "\xD0\xBE");
  // Ill-formed input never throws; the bad byte becomes U+FFFD.
  EXPECT_EQ(t::lower("A\xFF"), "a" + u8(0xFFFD));
}

// ASCII text takes a short way round ICU; with one non-ASCII character after it,
// the same text goes through ICU, and the ASCII part must come out the same.
TEST(TextUnicode, AsciiTextFoldsAsIcuFoldsIt) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  for (const std::string& s : {every_ascii, std::string("PayPal-LOGIN.Example"), std::string("")}) {
    const std::string tail = "\xC3\xA9";  // é: NFKC and lower-casing keep it
    EXPECT_EQ(t::lower(s) + tail, t::lower(s + tail));
    EXPECT_EQ(t::nfkc(s) + tail, t::nfkc(s + tail));
  }
}

TEST(TextPattern, UnicodeClassesAndFlags) {
  struct Case {
    const char* pattern;
    std::uint32_t flags;
    std::string subject;
    bool found;
  };
  const std::string nbsp = u8(0xA0), ideo = u8(0x3000), zwsp = u8(0x200B);
  const std::vector<Case> cases = {
      {R"(a\sb)", t::Pattern::NONE, "a" + nbsp + "b", true},
      {R"(a\sb)", t::Pattern::NONE, "a" + ideo + "b", true},
      {R"(a\sb)", t::Pattern::NONE, "a" + zwsp + "b", false},
      {R"(a\sb)", t::Pattern::NONE, "a\nb", true},
      {R"(^\d+$)", t::Pattern::NONE, "\xD9\xA3\xD9\xA4", true},  // Arabic-Indic digits
      // A letter outside ASCII is a word character, so no boundary before "urgent".
      {R"(\burgent\b)", t::Pattern::NONE, "\xC3\xA9urgent", false},
      {R"(\burgent\b)", t::Pattern::NONE, "non-urgent", true},
      {R"(\burgent\b)", t::Pattern::NONE, "urgent_action", false},
      {R"(URGENT)", t::Pattern::CASELESS, "urgent", true},
      {R"(URGENT)", t::Pattern::NONE, "urgent", false},
      // "." stops at every line end unless DOTALL.
      {R"(a.b)", t::Pattern::NONE, "a\nb", false},
      {R"(a.b)", t::Pattern::NONE, "a\rb", false},
      {R"(a.b)", t::Pattern::DOTALL, "a\nb", true},
      {R"(a.{0,3}b)", t::Pattern::NONE, "a123b", true},
      {R"(a.{0,3}b)", t::Pattern::NONE, "a1234b", false},
  };
  for (const Case& c : cases) {
    const t::Pattern p(c.pattern, c.flags);
    EXPECT_EQ(p.search(c.subject).has_value(), c.found) << c.pattern << " on " << c.subject;
  }
}

TEST(TextPattern, SearchGroupsAndOffsets) {
  const t::Pattern p(R"((\w+)@(x)?(\w+))");
  const std::string s = "mail: joe@bank now";
  auto m = p.search(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(s), "joe@bank");
  EXPECT_EQ(m->str(s, 1), "joe");
  EXPECT_FALSE(m->groups[2].matched);
  EXPECT_EQ(m->str(s, 2), "");
  EXPECT_EQ(m->str(s, 3), "bank");
  EXPECT_EQ(m->str(s, 9), "");
  EXPECT_EQ(m->begin(), 6u);

  EXPECT_FALSE(p.search(s, 11));
  EXPECT_FALSE(p.search(s, s.size() + 5));  // past the end: no match, no throw
}

TEST(TextPattern, FullMatchNeedsTheWholeSubject) {
  const t::Pattern ip(R"(^\d+\.\d+\.\d+\.\d+$)");
  EXPECT_TRUE(ip.full_match("10.0.0.1"));
  EXPECT_TRUE(ip.full_match("999.1.1.1"));
  EXPECT_FALSE(ip.full_match("10.0.0"));
  EXPECT_FALSE(ip.full_match("10.0.0.1x"));
  const t::Pattern alt("a|ab");
  EXPECT_TRUE(alt.full_match("ab"));  // the later alternative is tried
  EXPECT_FALSE(alt.full_match("abc"));
}

TEST(TextPattern, FindAllIsLeftToRightAndNonOverlapping) {
  const t::Pattern link(R"(https?://[^\s<>"')\]]+)", t::Pattern::CASELESS);
  const std::string s = "see http://a.example/x, HTTPS://b.example and http://c";
  const auto all = link.find_all(s);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].str(s), "http://a.example/x,");
  EXPECT_EQ(all[1].str(s), "HTTPS://b.example");
  EXPECT_EQ(all[2].str(s), "http://c");
  EXPECT_EQ(link.find_all(s, 2).size(), 2u);
  EXPECT_TRUE(link.find_all(s, 0).empty());

  // Empty matches advance by whole characters, CR LF counted as one.
  const t::Pattern empty("x*");
  const std::string e = "\xC3\xA9x\r\n";
  std::vector<std::string> got;
  for (const auto& m : empty.find_all(e)) got.emplace_back(m.str(e));
  EXPECT_EQ(got, (std::vector<std::string>{"", "x", "", ""}));
}

TEST(TextPattern, ReplaceAllIsLiteral) {
  const t::Pattern tag("<[^>]+>");
  EXPECT_EQ(tag.replace_all("<b>bold</b> and <i\n>it</i>", " "), " bold  and  it ");
  EXPECT_EQ(tag.replace_all("no tags", "$1"), "no tags");
  const t::Pattern a("a");
  EXPECT_EQ(a.replace_all("banana", "$0\\"), "b$0\\n$0\\n$0\\");
}

TEST(TextPattern, BadPatternThrowsBadSubjectDoesNot) {
  EXPECT_THROW(t::Pattern("(unclosed"), std::invalid_argument);
  const t::Pattern p(R"(\bok\b)");
  const std::string bad = "\xFF ok \xC3";
  EXPECT_TRUE(p.search(bad));
  EXPECT_EQ(p.find_all(bad).size(), 1u);
  EXPECT_NO_THROW(p.replace_all(bad, "x"));
}

TEST(TextPattern, OneCompiledPatternServesManyThreads) {
  const t::Pattern p(R"(\b(verify|confirm)\b.{0,30}\b(account|password)\b)", t::Pattern::CASELESS);
  const std::string s = "Please CONFIRM your account today, then verify the password.";
  std::vector<std::thread> threads;
  std::vector<int> counts(8, 0);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 2000; ++k) counts[i] += static_cast<int>(p.find_all(s).size());
    });
  for (auto& th : threads) th.join();
  for (int c : counts) EXPECT_EQ(c, 4000);
}

TEST(TextPattern, MovedPatternKeepsWorking) {
  t::Pattern a("x+");
  t::Pattern b(std::move(a));
  EXPECT_EQ(b.search("aaxxx")->str("aaxxx"), "xxx");
  t::Pattern c("y");
  c = std::move(b);
  EXPECT_TRUE(c.full_match("xx"));
}

}  // namespace

namespace {

// The reference vectors of SipHash-2-4 (key 00..0f, message 00..len-1) check the
// rounds and the padding that the keyed hash shares with it.
TEST(TextKeyedHash, SipHashMatchesTheReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (char c = 0; c < 15; ++c) message.push_back(c);
  EXPECT_EQ(t::siphash(k0, k1, message.substr(0, 0), 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(t::siphash(k0, k1, message, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(TextKeyedHash, SameTextSameHashWithinTheProcess) {
  EXPECT_EQ(t::keyed_hash("--boundary"), t::KeyedHash{}(std::string("--boundary")));
  EXPECT_NE(t::keyed_hash("--boundary"), t::keyed_hash("--boundarz"));
}

}  // namespace

// Sizes as the window and the readers tell them: decimal units (a megabyte is
// 10^6 bytes, as file managers count), one decimal below ten and none above, no ".0".
TEST(SizeInWords, BytesThenDecimalUnits) {
  const std::pair<std::size_t, const char*> sizes[] = {
      {0, "0 bytes"},           {1, "1 byte"},           {999, "999 bytes"},        {1000, "1 KB"},
      {1500, "1.5 KB"},         {10189, "10 KB"},        {999'499, "999 KB"},       {999'500, "1 MB"},
      {150u << 20, "157 MB"},   {161'480'000, "161 MB"}, {2'500'000'000, "2.5 GB"}, {2'000'000'000, "2 GB"},
      {9'949'999'999, "9.9 GB"}, {9'950'000'000, "10 GB"},
  };
  for (const auto& [n, words] : sizes) EXPECT_EQ(t::size_in_words(n), words) << n;
}
