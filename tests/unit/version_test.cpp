// Tavix_Version gives the version the build was configured with, as a
// lasting text of the form MAJOR.MINOR.PATCH.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tavix.h"

namespace {

TEST(VersionTest, TheConfiguredVersionAsALastingText) {
  const char* version = Tavix_Version();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, TAVIX_EXPECTED_VERSION);
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << version;
  // The same storage every time: a caller may keep the pointer.
  EXPECT_EQ(Tavix_Version(), version);
}

}  // namespace
