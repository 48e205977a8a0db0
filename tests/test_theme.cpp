/*
 * Checks the theme's constants with three tests that share no state: exact word lookups in the
 * severity and grade tables, the host name against the full site address, and the written form of
 * colours and font weights.
 */
#include "quenbase/theme.hpp"

#include <gtest/gtest.h>

namespace theme = quenbase::theme;

TEST(Theme, SeverityLookupIsExactAndSharesShades) {
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "low"), theme::INK_3);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "info"), theme::INK_3);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "unknown"), theme::INK_3);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "critical"), theme::lookup(theme::SEVERITY, "expired"));
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "good"), theme::lookup(theme::SEVERITY, "ok"));
  // Lookup compares case and has no fallback: a word that is not in the table gives nullopt, so a
  // caller that wants a default colour has to supply it.
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "Critical"), std::nullopt);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "bogus"), std::nullopt);
  EXPECT_EQ(theme::WARN, theme::AMBER);
  EXPECT_EQ(theme::lookup(theme::GRADE_COLOUR, "D"), theme::HIGH);
  EXPECT_EQ(theme::lookup(theme::GRADE_COLOUR, "a"), std::nullopt);
}

TEST(Theme, SiteHostIsTheHostOfSite) {
  EXPECT_EQ(std::string("https://") + std::string(theme::SITE_HOST), theme::SITE);
}

TEST(Theme, ColoursAreHashAndSixUpperCaseHexDigitsAndFontsNormalOrBold) {
  const std::string_view colours[] = {theme::GROUND, theme::SURFACE, theme::CARD,  theme::CARD_2,
                                      theme::LINE,   theme::INK,     theme::INK_2, theme::INK_3,
                                      theme::BLUE,   theme::CYAN,    theme::AMBER, theme::NAVY,
                                      theme::GOOD,   theme::WARN,    theme::BAD,   theme::HIGH};
  for (std::string_view c : colours) {
    // ASSERT leaves the test here on a wrong length, because the indexing and substr(1) below need
    // a string that is not empty.
    ASSERT_EQ(c.size(), 7u) << c;
    EXPECT_EQ(c[0], '#') << c;
    for (char d : c.substr(1)) EXPECT_TRUE((d >= '0' && d <= '9') || (d >= 'A' && d <= 'F')) << c;
  }
  for (const auto& [word, colour] : theme::SEVERITY) {
    // Keys are plain lower-case words, which is why "Critical" above finds nothing.
    for (char ch : word) EXPECT_TRUE(ch >= 'a' && ch <= 'z') << word;
    EXPECT_EQ(colour.size(), 7u);
  }
  for (const theme::Font& f : {theme::FONT, theme::FONT_B, theme::FONT_H, theme::FONT_SUB, theme::MONO,
                               theme::MONO_B, theme::MONO_S})
    EXPECT_TRUE(f.weight == "normal" || f.weight == "bold") << f.family;
  EXPECT_TRUE(theme::FONT_H.bold());
  EXPECT_FALSE(theme::MONO_S.bold());
}
