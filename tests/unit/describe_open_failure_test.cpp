// Tavix_DescribeOpenFailure hands its text over by the text convention of
// tavix.h: the whole length, the text only when it fits, never cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavix.h"

namespace {

TEST(DescribeOpenFailureTest, WholeTextOrNothing) {
  const char* path = "/dev/ttyS4";
  const int32_t needed = Tavix_DescribeOpenFailure(path, 19200, nullptr, 0);
  ASSERT_GT(needed, 1);

  std::vector<char> exact(static_cast<std::size_t>(needed), '#');
  ASSERT_EQ(Tavix_DescribeOpenFailure(path, 19200, exact.data(), needed),
            needed);
  const std::string text(exact.data());
  EXPECT_EQ(text.size() + 1, static_cast<std::size_t>(needed));
  EXPECT_EQ(text.rfind(std::string("cannot open ") + path, 0), 0u) << text;
  EXPECT_NE(text.find("19200"), std::string::npos) << text;

  for (const int32_t small : {1, needed - 1}) {
    std::vector<char> buffer(static_cast<std::size_t>(needed), '#');
    EXPECT_EQ(Tavix_DescribeOpenFailure(path, 19200, buffer.data(), small),
              needed);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
              std::string(static_cast<std::size_t>(needed), '#'))
        << "size " << small;
  }
}

TEST(DescribeOpenFailureTest, NoPathNoText) {
  char buffer[64] = "untouched";
  EXPECT_EQ(Tavix_DescribeOpenFailure(nullptr, 9600, buffer, sizeof buffer),
            TAVIX_NO_TEXT);
  EXPECT_EQ(Tavix_DescribeOpenFailure("", 9600, buffer, sizeof buffer),
            TAVIX_NO_TEXT);
  EXPECT_EQ(Tavix_DescribeOpenFailure("/dev/ttyS0", 9600, buffer, -5),
            TAVIX_NO_TEXT);
  EXPECT_STREQ(buffer, "untouched");
}

// Baud 0 asks for a look only; a look that finds nothing in the way has
// nothing to say.
TEST(DescribeOpenFailureTest, ALookThatFindsNothingIsNoText) {
  char buffer[64] = "untouched";
  EXPECT_EQ(Tavix_DescribeOpenFailure("/dev/ttyS4", 0, buffer, sizeof buffer),
            TAVIX_NO_TEXT);
  EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
