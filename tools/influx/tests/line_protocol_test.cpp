/*
 * Compares the text from Line with the exact line expected, one row for each escaping or
 * formatting rule, and then checks the points that give no line at all. The expected texts are C++
 * literals, so each backslash in the output appears doubled here.
 */
#include "influx/line_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix::influx {
namespace {

// The description is used only in the failure message, to tell the rows apart.
struct LineCase {
  const char* what;
  Point point;
  const char* line;
};

TEST(LineProtocol, WritesEachPartEscapedAsItsPlaceNeeds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const LineCase cases[] = {
      {"plain",
       {"ttyUSB0", {{"host", "h1"}}, {{"ai0", 1.5}}, 17},
       "ttyUSB0,host=h1 ai0=1.5 17"},
      {"an integer and a float that looks like one",
       {"m", {}, {{"di", std::int64_t{255}}, {"v", 5.0}}, 0},
       "m di=255i,v=5 0"},
      {"a string with a quote and a backslash",
       {"m", {}, {{"s", std::string("a\"b\\c")}}, 1},
       "m s=\"a\\\"b\\\\c\" 1"},
      {"measurement: comma and space",
       {"my dev,1", {}, {{"x", 1.0}}, 1},
       "my\\ dev\\,1 x=1 1"},
      {"tags and keys: comma, equals, space",
       {"m", {{"a b", "c=d,e"}}, {{"f g", 2.0}}, 1},
       "m,a\\ b=c\\=d\\,e f\\ g=2 1"},
      {"an empty tag value is left out",
       {"m", {{"host", ""}, {"device", "d"}}, {{"x", 1.0}}, 1},
       "m,device=d x=1 1"},
      {"a newline never reaches the line",
       {"m\n", {{"t", "a\nb"}}, {{"x", 1.0}}, 1},
       "m\\ ,t=a\\ b x=1 1"},
      {"a value that is not finite is left out",
       {"m", {}, {{"bad", nan}, {"good", -0.25}}, -5},
       "m good=-0.25 -5"},
      {"the shortest text that reads back the same",
       {"m", {}, {{"x", 0.1}, {"y", 1e-300}}, 1},
       "m x=0.1,y=1e-300 1"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Line(c.point), c.line) << c.what;
  }
}

// Three ways to an empty result: no fields at all, a single field that is not finite, and a
// measurement without a name.
TEST(LineProtocol, APointWithNothingToWriteGivesNoLine) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Line({"m", {{"t", "v"}}, {}, 1}), "");
  EXPECT_EQ(Line({"m", {}, {{"x", inf}}, 1}), "");
  EXPECT_EQ(Line({"", {}, {{"x", 1.0}}, 1}), "");
}

}  // namespace
}  // namespace tavix::influx
