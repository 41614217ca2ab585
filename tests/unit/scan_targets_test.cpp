// Tavix_ScanTargets: which ports a scan opens, in which order, which it
// leaves out, and how the plan is handed over, on the fake's machine.
#include <cstring>
#include <string>

#include "fake_fixture.h"
#include "tavix.h"
#include "tavix.hpp"

namespace tavix::testing {
namespace {

// Sets only the three fields given here. The other fields of the entry keep their defaults.
sys::PortEntry Listed(const std::string& path, int com, bool console) {
  sys::PortEntry e;
  e.path = path;
  e.com = com;
  e.console = console;
  return e;
}

// Numbers 2, 5 and 7 lead to devices: 7 to the device of 2, 5 to the
// console. Listed besides: an adapter no number leads to, one the caller
// skips by its by-id link, one whose device file is gone.
class ScanTargetsTest : public FakeTest {
 protected:
  // The devices are the paths that exist, and the links lead to them. /dev/ttyS1 is in the port
  // list but in neither of these, which makes it the port whose device file is gone.
  ScanTargetsTest() {
    const std::string folder = fake::kDeviceFolder;
    fake.script.devices = {folder + "COM2", "/dev/ttyS0", "/dev/ttyUSB0",
                           "/dev/ttyACM0"};
    fake.script.links = {{folder + "COM5", "/dev/ttyS0"},
                         {folder + "COM7", folder + "COM2"},
                         {kSkipped, "/dev/ttyACM0"}};
    fake.script.ports = {
        Listed("/dev/ttyS0", 5, true), Listed(folder + "COM2", 2, false),
        Listed("/dev/ttyUSB0", 0, false), Listed("/dev/ttyACM0", 0, false),
        Listed("/dev/ttyS1", 0, false)};
  }
  static constexpr const char* kSkipped = "/dev/serial/by-id/usb-board";

  // Asks for the size first and then fetches the text into a buffer of exactly that size. The size
  // counts the terminating null, so an empty plan gives 1 and the result "", while anything below
  // 1 gives "none". That keeps a failure apart from an empty plan.
  std::string Plan(const char* skip) {
    const std::int32_t n = Tavix_ScanTargets(skip, nullptr, 0);
    if (n < 1) return "none";
    std::string text(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(Tavix_ScanTargets(skip, text.data(), n), n);
    // Drops the terminating null. std::string would count it as a character, and no comparison
    // with a literal would hold.
    text.resize(static_cast<std::size_t>(n) - 1);
    return text;
  }
};

TEST_F(ScanTargetsTest, NumbersFirstThenListedPortsEachDeviceOnce) {
  const std::string f = fake::kDeviceFolder;
  // COM7 has no line because COM2 already stands for its device. The list entries for COM2 and
  // /dev/ttyS0 add none either, as numbers 2 and 5 cover them. A port without a number leaves the
  // middle field empty but keeps both tabs.
  EXPECT_EQ(Plan(nullptr), "probe\t2\t" + f +
                               "COM2\n"
                               "console\t5\t" +
                               f +
                               "COM5\n"
                               "probe\t\t/dev/ttyUSB0\n"
                               "probe\t\t/dev/ttyACM0\n");
  EXPECT_EQ(Plan(""), Plan(nullptr));
}

TEST_F(ScanTargetsTest, SkippedDevicesAreLeftOutThroughTheirLinks) {
  const std::string f = fake::kDeviceFolder;
  // One path to a line, with blank lines at the start and in the middle that must not count as
  // entries. COM7 is a link to the device of COM2, so the line of number 2 turns from probe to
  // skip.
  const std::string skip = std::string("\n") + kSkipped + "\n\n" + f + "COM7";
  EXPECT_EQ(Plan(skip.c_str()), "skip\t2\t" + f +
                                    "COM2\n"
                                    "console\t5\t" +
                                    f +
                                    "COM5\n"
                                    "probe\t\t/dev/ttyUSB0\n"
                                    "skip\t\t/dev/ttyACM0\n");
}

TEST_F(ScanTargetsTest, WithoutPortNamesOnlyTheListRemains) {
  fake.script.noDevicePath = true;  // and so the list has no numbers
  fake.script.ports = {Listed("/dev/ttyS0", 0, true),
                       Listed("/dev/ttyUSB0", 0, false)};
  EXPECT_EQ(Plan(nullptr), "console\t\t/dev/ttyS0\nprobe\t\t/dev/ttyUSB0\n");
  fake.script.ports.clear();
  // Plan returns "none" for a size below 1, so "" also shows that the size was 1, the null alone.
  EXPECT_EQ(Plan(nullptr), "") << "no port: an empty text, not a failure";
}

TEST_F(ScanTargetsTest, WritesTheWholeTextOrNothing) {
  const std::int32_t needed = Tavix_ScanTargets(nullptr, nullptr, 0);
  ASSERT_GT(needed, 1);
  // One byte short, room for the null only, no room, and a negative size. Each still returns the
  // full size, so a caller can allocate that much and call again.
  for (const std::int32_t size : {needed - 1, 1, 0, -3}) {
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Tavix_ScanTargets(nullptr, buffer, size), needed) << size;
    EXPECT_EQ(buffer[0], '#') << size << ": nothing written";
  }
}

TEST_F(ScanTargetsTest, TheCppInterfaceReadsThePlan) {
  // The probe lines become targets, and the console and skip lines go to left_out with that word
  // as the reason. Both keep the order of the plan, and an empty number field is read as nullopt.
  const ScanPlan plan = scan_targets({kSkipped});
  ASSERT_EQ(plan.targets.size(), 2u);
  EXPECT_EQ(plan.targets[0].port, 2);
  EXPECT_EQ(plan.targets[0].path, fake::kDeviceFolder + std::string("COM2"));
  EXPECT_EQ(plan.targets[1].port, std::nullopt);
  EXPECT_EQ(plan.targets[1].path, "/dev/ttyUSB0");
  ASSERT_EQ(plan.left_out.size(), 2u);
  EXPECT_EQ(plan.left_out[0].why, "console");
  EXPECT_EQ(plan.left_out[1].path, "/dev/ttyACM0");
  EXPECT_EQ(plan.left_out[1].why, "skip");
}

}  // namespace
}  // namespace tavix::testing
