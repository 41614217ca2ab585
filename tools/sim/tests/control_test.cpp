// tavix-sim's control lines: the commands, and what a hostile input gets.
#include "sim/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tavix::sim {
namespace {

using Kind = PlugAction::Kind;

// Blanks around a command are ignored and a tab separates words as a space does. The id may be hex
// or decimal, and 65535 is the largest that fits its 16 bits.
TEST(ControlLine, TheCommands) {
  const struct {
    const char* line;
    Kind kind;
    std::optional<std::uint16_t> id;
  } cases[] = {
      {"unplug", Kind::kUnplug, {}},
      {"  unplug  ", Kind::kUnplug, {}},
      {"replug", Kind::kReplug, {}},
      {"replug 0x77", Kind::kReplug, 0x77},
      {"replug\t65535", Kind::kReplug, 65535},
      {"power-cycle", Kind::kPowerCycle, {}},
  };
  for (const auto& c : cases) {
    const PlugAction a = ParseControlLine(c.line);
    EXPECT_EQ(a.kind, c.kind) << c.line;
    EXPECT_EQ(a.deviceId, c.id) << c.line;
  }
}

// The word count is judged before the name: "rm -rf /" fails for its three words, not as an
// unknown command.
TEST(ControlLine, AnythingElseIsRefusedNamingTheCommands) {
  const struct {
    // A std::string rather than a char pointer, so that the case with a NUL inside keeps its 8
    // bytes; cut at the NUL it would read as a good "unplug".
    std::string line;
    const char* why;
  } cases[] = {
      {"", "not a command"},
      {"Unplug", "not a command"},
      {"rm -rf /", "too many words"},
      {"unplug now", "takes nothing"},
      {"replug 65536", "out of range"},
      {"replug -1", "out of range"},
      {"replug seven", "not a number"},
      {"replug 1 2", "too many words"},
      {std::string("unplug\0x", 8), "not a command"},
      {"\x1b[2J\x07", "not a command: \"\\x1B[2J\\x07\""},
  };
  for (const auto& c : cases) {
    try {
      ParseControlLine(c.line);
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << Printable(c.line);
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.why)) << Printable(c.line);
      EXPECT_THAT(e.what(), ::testing::HasSubstr(kControlCommands));
    }
  }
}

// One ControlLines object serves the whole test, since what Feed keeps between calls is what is
// being tested; the order of the steps matters.
TEST(ControlLines, SplitsAndBoundsItsLines) {
  ControlLines lines;
  // Ten bytes: the 7 of "unplug" and its newline, then "rep", which is held back and not returned
  // as a line.
  std::vector<ControlLines::Line> got = lines.Feed("unplug\nrep", 10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "unplug");
  got = lines.Feed("lug\r\n", 5);  // a line in two reads, CR LF ended
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "replug");
  EXPECT_FALSE(got[0].tooLong);

  // A line without end: refused once, its rest dropped up to its end, and
  // the next line heard again.
  const std::string flood(100000, 'x');
  got = lines.Feed(flood.data(), flood.size());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].tooLong);
  // The text returned is cut at the bound, not the 100000 bytes fed.
  EXPECT_EQ(got[0].text.size(), ControlLines::kMaxLine);
  // Still the same line, as no newline has come, so it is not reported a second time.
  got = lines.Feed(flood.data(), flood.size());
  EXPECT_TRUE(got.empty());
  // The "xx" and its newline end the dropped line and yield nothing; just the command after them
  // comes out.
  got = lines.Feed("xx\npower-cycle\n", 15);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "power-cycle");
  // Exactly the bound is still a line.
  const std::string longest = std::string(ControlLines::kMaxLine, 'y') + "\n";
  // The newline does not count towards the bound: kMaxLine bytes plus "\n" are accepted.
  got = lines.Feed(longest.data(), longest.size());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].tooLong);
}

}  // namespace
}  // namespace tavix::sim
