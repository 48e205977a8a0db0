#include "quenbase/quenbase.hpp"

#include <gtest/gtest.h>

TEST(Storage, VersionIsSet) { EXPECT_EQ(quenbase::VERSION, "1.0.0"); }
