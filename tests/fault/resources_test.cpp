// Opening, closing and searching many times leaves no descriptor behind
// (memory: scripts/test.d/valgrind.sh runs these under valgrind).
#include <memory>
#include <vector>

#include "fault_fixture.h"
#include "port_fixture.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

class ResourcesTest : public PortDir {};

TEST_F(ResourcesTest, PortOpenedAndClosedAThousandTimes) {
  sim::Config cfg;
  cfg.digitalInputs = 0x1357;
  cfg.padReplies = true;
  sim::Device dev(cfg);
  dev.Link(dir(), 7);
  const int before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    const TavixPort h = Tavix_ComIni(7, 115200);
    ASSERT_NE(h, TAVIX_NO_PORT) << "open " << i;
    // Held exclusively while open: a second open fails and leaves nothing.
    if (i % 100 == 0) {
      EXPECT_EQ(Tavix_ComIni(7, 115200), TAVIX_NO_PORT);
      EXPECT_EQ(Tavix_DI(h), 0x1357);
    }
    ASSERT_EQ(Tavix_CloseCom(h), 0);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(dev.frameCount(), 10u);
}

// Opens that fail, at the open or at the line settings, keep nothing open.
TEST_F(ResourcesTest, FailedOpensLeaveNothingBehind) {
  sim::Device dev;
  dev.Link(dir(), 7);
  sim::LinkPort(dir(), 8, "/dev/null");  // opens, but is no terminal
  const int before = OpenDescriptors();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(Tavix_ComIni(7, -9600), TAVIX_NO_PORT);  // refused rate
    ASSERT_EQ(Tavix_ComIni(8, 9600), TAVIX_NO_PORT);
    ASSERT_EQ(Tavix_ComIni(9, 9600), TAVIX_NO_PORT);  // no such port
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // The refused port was closed each time, its exclusive hold with it.
  const TavixPort h = Tavix_ComIni(7, 9600);
  EXPECT_NE(h, TAVIX_NO_PORT);
  Tavix_CloseCom(h);
}

// Ports 5 and 30 have devices of another identification, port 41 the one
// searched for every other run; the other ports do not exist.
TEST_F(ResourcesTest, SearchOverSixtyThreePortsRunTwentyTimes) {
  constexpr std::uint16_t kWanted = 0x4242;
  std::vector<std::unique_ptr<sim::Device>> devices;
  for (const auto& [port, id] : std::vector<std::pair<int, std::uint16_t>>{
           {5, 0x1111}, {30, 0x2222}, {41, kWanted}}) {
    sim::Config cfg;
    cfg.deviceId = id;
    devices.push_back(std::make_unique<sim::Device>(cfg));
    devices.back()->Link(dir(), port);
  }
  const int before = OpenDescriptors();
  for (int run = 0; run < 20; ++run) {
    const bool findable = run % 2 == 0;
    std::int32_t found = 0;
    {
      QuietStdout quiet;
      found = Tavix_FCom(findable ? kWanted : 0x9999, 9600);
    }
    EXPECT_EQ(found, findable ? 41 : -1) << "run " << run;
    // The port found is closed again: it opens at once.
    const TavixPort h = Tavix_ComIni(41, 9600);
    EXPECT_NE(h, TAVIX_NO_PORT);
    Tavix_CloseCom(h);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // One identification request per search on every device it reached.
  EXPECT_EQ(devices[0]->frameCount(), 20u);
  EXPECT_EQ(devices[1]->frameCount(), 20u);
  EXPECT_EQ(devices[2]->frameCount(), 20u);
}

TEST_F(ResourcesTest, SearchWithNoPortAtAllIsQuick) {
  const int before = OpenDescriptors();
  const auto start = Clock::now();
  std::int32_t found = 0;
  {
    QuietStdout quiet;
    found = Tavix_FCom(1, 9600);
  }
  EXPECT_EQ(found, -1);
  EXPECT_LT(SecondsSince(start), 1.0);  // 63 failed opens, no timeouts
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace tavix::testing
