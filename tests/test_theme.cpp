#include "quenbase/theme.hpp"

#include <gtest/gtest.h>

namespace theme = quenbase::theme;

TEST(Theme, SeverityLookupIsExactAndSharesShades) {
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "low"), theme::INK_3);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "info"), theme::INK_3);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "unknown"), theme::INK_3);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "critical"), theme::lookup(theme::SEVERITY, "expired"));
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "good"), theme::lookup(theme::SEVERITY, "ok"));
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "Critical"), std::nullopt);
  EXPECT_EQ(theme::lookup(theme::SEVERITY, "bogus"), std::nullopt);
  EXPECT_EQ(theme::WARN, theme::AMBER);
  EXPECT_EQ(theme::lookup(theme::GRADE_COLOUR, "D"), theme::HIGH);
  EXPECT_EQ(theme::lookup(theme::GRADE_COLOUR, "a"), std::nullopt);
}

TEST(Theme, SiteHostIsTheHostOfSite) {
  EXPECT_EQ(std::string("https://") + std::string(theme::SITE_HOST), theme::SITE);
}
