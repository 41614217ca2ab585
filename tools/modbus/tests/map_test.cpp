// docs/modbus.md and examples/modbus_map.csv say what the server does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modbus/register_map.h"

namespace tavix::modbus {
namespace {

// A file that can't be opened gives an empty string, so it shows up below as text that does not
// match, not as an error of its own.
std::string Slurp(const std::string& relative) {
  std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/" + relative);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MapTest, TheCsvIsTheServersMap) {
  EXPECT_EQ(Slurp("examples/modbus_map.csv"), MapCsv());
}

TEST(MapTest, TheDocumentHoldsTheMapsTable) {
  const std::string doc = Slurp("docs/modbus.md");
  EXPECT_NE(doc.find(MapMarkdown()), std::string::npos)
      << "docs/modbus.md should hold this table:\n"
      << MapMarkdown();
}

TEST(MapTest, RegionsNeitherOverlapNorLeaveTheirTable) {
  const auto& map = RegisterMap();
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_LE(map[i].first, map[i].last) << map[i].name;
    // The lookup must return this very entry, compared by address, for the region's full length.
    // Both ends belong to it, so 0 to 7 is 7 - 0 + 1 = 8 registers.
    EXPECT_EQ(
        FindRegion(map[i].table, map[i].first, map[i].last - map[i].first + 1u),
        &map[i]);
    for (std::size_t j = i + 1; j < map.size(); ++j) {
      if (map[i].table != map[j].table) continue;
      // As both ends are inclusive, 0..7 and 7..9 already overlap.
      EXPECT_TRUE(map[i].last < map[j].first || map[j].last < map[i].first)
          << map[i].name << " and " << map[j].name;
    }
  }
}

}  // namespace
}  // namespace tavix::modbus
