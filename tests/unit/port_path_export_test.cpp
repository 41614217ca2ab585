// Tavix_PortPath: the port's name as the open forms it, handed to the
// platform's path rule, and the text handed back by the buffer convention.
#include <cstring>
#include <string>

#include "fake_fixture.h"
#include "tavix.h"

namespace tavix {
namespace {

using fake::Op;
using testing::FakeTest;

using PortPathExportTest = FakeTest;

// Ports 0 and -1 are included because the two calls must agree on the name for any number, not
// just for usual ones. The Reset in each round keeps the counts at one.
TEST_F(PortPathExportTest, AsksThePlatformForTheNameTheOpenUses) {
  for (const std::int32_t port : {3, 12, 63, 0, -1}) {
    fake.Reset();
    char path[64];
    Tavix_PortPath(port, path, sizeof path);
    Tavix_ComIni(port, 9600);
    const auto asked = fake.CallsOf(Op::DevicePath);
    const auto opened = fake.CallsOf(Op::Open);
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    // Both calls are recorded by the fake with the name they passed, so this compares the names
    // themselves and not the finished paths.
    EXPECT_EQ(asked[0].name, opened[0].name) << port;
    EXPECT_EQ(std::string(path), fake::kDeviceFolder + opened[0].name);
  }
}

TEST_F(PortPathExportTest, WritesTheWholeTextOrNothing) {
  const std::string want = std::string(fake::kDeviceFolder) + "COM12";
  const auto needed = static_cast<std::int32_t>(want.size() + 1);
  const struct {
    const char* label;
    std::int32_t size;
    bool written;
  } cases[] = {
      {"exactly the text and its NUL", needed, true},
      {"room to spare", needed + 10, true},
      {"one byte short: no NUL would fit", needed - 1, false},
      {"one byte", 1, false},
      {"no room", 0, false},
      {"negative size", -5, false},
  };
  // The buffer is larger than any size passed in, so a write beyond the stated size lands on a '#'
  // and can be seen. A negative size counts as no room and still returns the size needed, whereas
  // Tavix_DescribeOpenFailure answers a negative size with TAVIX_NO_TEXT.
  for (const auto& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Tavix_PortPath(12, buffer, c.size), needed) << c.label;
    if (c.written) {
      EXPECT_EQ(std::string(buffer), want) << c.label;
      EXPECT_EQ(buffer[needed], '#') << c.label << ": nothing past the NUL";
    } else {
      EXPECT_EQ(buffer[0], '#') << c.label << ": nothing written";
    }
  }
  EXPECT_EQ(Tavix_PortPath(12, nullptr, 0), needed) << "size asked first";
}

// When the platform has no path for the port there is no size to report either, so the call
// returns TAVIX_NO_TEXT and leaves the buffer alone, although 64 bytes were offered.
TEST_F(PortPathExportTest, NoPathIsNoText) {
  fake.script.noDevicePath = true;
  char buffer[64] = "untouched";
  EXPECT_EQ(Tavix_PortPath(3, buffer, sizeof buffer), TAVIX_NO_TEXT);
  EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
}  // namespace tavix
