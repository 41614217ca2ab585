// The parallel scan on a fixture machine whose ports lead to simulated
// devices: numbered ports, a listed adapter no number leads to, the
// console, and ports left out.
#include "host/port_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "host/port.h"
#include "host/port_list.h"
#include "sim/device.h"
#include "sim/pty.h"
#include "sysfs_tree.h"

namespace tavix::host {
namespace {

namespace fs = std::filesystem;
using testing::SysfsTree;

std::unique_ptr<sim::Device> DeviceWithId(std::uint16_t id) {
  sim::Config c;
  c.deviceId = id;
  c.infoWord = static_cast<std::uint16_t>(id + 1);
  c.padReplies = true;
  return std::make_unique<sim::Device>(c);
}

// TAVIX_PORT_DIR and the system tree point into the fixture for the test.
class PortScanTest : public ::testing::Test {
 protected:
  PortScanTest() : portDir(tree.root() + "/ports") {
    fs::create_directories(portDir);
    ::setenv("TAVIX_SYSFS_ROOT", tree.sys().c_str(), 1);
    ::setenv("TAVIX_DEV_ROOT", tree.dev().c_str(), 1);
    ::setenv("TAVIX_PORT_DIR", portDir.c_str(), 1);
  }
  ~PortScanTest() override {
    ::unsetenv("TAVIX_SYSFS_ROOT");
    ::unsetenv("TAVIX_DEV_ROOT");
    ::unsetenv("TAVIX_PORT_DIR");
  }
  SysfsTree tree;
  std::string portDir;
};

TEST_F(PortScanTest, FindsEveryDeviceAndNeverOpensTheConsole) {
  tree.AddTypicalMachine();  // ttyS0 is the kernel's console
  auto numbered = DeviceWithId(0x0101);
  auto adapter = DeviceWithId(0x0202);
  auto console = DeviceWithId(0x0303);
  numbered->Link(portDir, 4);
  tree.LinkDev("ttyUSB0", adapter->path());
  tree.LinkDev("ttyS0", console->path());
  // COM9 leads to the adapter too: probed once, under its number.
  fs::create_symlink(tree.dev() + "/ttyUSB0", portDir + "/COM9");

  std::vector<LeftOut> left;
  const auto all = MachineScanTargets({}, &left);
  // The numbers first, then the listed ports that no number leads to (the
  // fixture's other device files, which open as no terminal).
  std::vector<std::string> names;
  for (const PortTarget& t : all) {
    names.push_back(t.port > 0 ? "COM" + std::to_string(t.port) : t.path);
  }
  const std::string d = tree.dev() + "/";
  EXPECT_EQ(names, (std::vector<std::string>{"COM4", "COM9", d + "ttyACM0",
                                             d + "ttyAMA0", d + "ttyS1",
                                             d + "ttyUSB1"}));
  const std::vector<PortTarget> targets(all.begin(), all.begin() + 2);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, tree.dev() + "/ttyS0");
  EXPECT_EQ(left[0].why, "the kernel's console");

  std::size_t reported = 0;
  const auto outcomes =
      ProbeAll(targets, 9600, [&](std::size_t done, const ScanOutcome&) {
        EXPECT_EQ(done, ++reported);
      });
  EXPECT_EQ(reported, 2u);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].deviceId, 0x0101);
  EXPECT_EQ(outcomes[0].infoWord, 0x0102);
  EXPECT_EQ(outcomes[1].deviceId, 0x0202);
  EXPECT_EQ(console->frameCount(), 0u);

  // Without the number, the adapter is probed by its path.
  fs::remove(portDir + "/COM9");
  left.clear();
  const auto byPath = MachineScanTargets({}, &left);
  ASSERT_EQ(byPath.size(), 6u);
  // COM4, then the listed ports in name order: ttyACM0, ttyAMA0, ttyS1,
  // ttyUSB0, ttyUSB1.
  EXPECT_EQ(byPath[4].port, 0);
  EXPECT_EQ(byPath[4].path, tree.dev() + "/ttyUSB0");
  const auto again =
      ProbeAll(byPath, 9600, [](std::size_t, const ScanOutcome&) {});
  EXPECT_EQ(again[4].result, 0);
  EXPECT_EQ(again[4].deviceId, 0x0202);
  for (const std::size_t i : {1u, 2u, 3u, 5u}) {
    EXPECT_FALSE(again[i].opened) << again[i].target.path;
  }
  EXPECT_EQ(console->frameCount(), 0u);
}

TEST_F(PortScanTest, SkippedPortsAreNotOpened) {
  auto a = DeviceWithId(1);
  auto b = DeviceWithId(2);
  a->Link(portDir, 2);
  b->Link(portDir, 3);
  std::vector<LeftOut> left;
  // --skip names the device however the user knows it: here its terminal.
  const auto targets = MachineScanTargets({b->path()}, &left);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].port, 2);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].why, "--skip");
  ProbeAll(targets, 9600, [](std::size_t, const ScanOutcome&) {});
  EXPECT_EQ(a->frameCount(), 1u);
  EXPECT_EQ(b->frameCount(), 0u);
}

// Silent ports cost one read timeout together: a scan one port after
// another would take 63 of them (about 100 s).
TEST_F(PortScanTest, SilentPortsAreProbedAtOnce) {
  std::vector<std::unique_ptr<sim::Pty>> silent;
  for (int n = 1; n <= kLastPortNumber; ++n) {
    silent.push_back(std::make_unique<sim::Pty>());
    fs::create_symlink(silent.back()->slavePath(),
                       portDir + "/COM" + std::to_string(n));
  }
  std::vector<LeftOut> left;
  const auto targets = MachineScanTargets({}, &left);
  ASSERT_EQ(targets.size(), 63u);
  const auto start = std::chrono::steady_clock::now();
  const auto outcomes =
      ProbeAll(targets, 9600, [](std::size_t, const ScanOutcome&) {});
  const auto took = std::chrono::steady_clock::now() - start;
  for (const ScanOutcome& o : outcomes) {
    EXPECT_TRUE(o.opened) << o.target.path;
    EXPECT_EQ(o.result, -1) << o.target.path;
  }
  EXPECT_LT(took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace tavix::host
