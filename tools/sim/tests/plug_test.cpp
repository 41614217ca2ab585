// The simulated device unplugged, plugged in again and power-cycled, as the
// library sees it through its link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "sim/device.h"
#include "tavix.h"

namespace tavix::sim {
namespace {

namespace fs = std::filesystem;

class PlugTest : public ::testing::Test {
 protected:
  PlugTest() {
    char tmpl[] = "/tmp/tavix-plug-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
  }
  ~PlugTest() override { fs::remove_all(dir_); }
  static Config Padded() {
    Config c;
    c.deviceId = 0x1234;
    c.padReplies = true;
    return c;
  }
  std::string dir_;
};

TEST_F(PlugTest, UnpluggedTheLinkGoesAndPluggedInItLeadsToANewLine) {
  Device dev(Padded());
  const std::string link = dev.Link(dir_, 3);
  const std::string byId = dir_ + "/usb-Tavix_0001";
  dev.LinkAt(byId);
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  EXPECT_EQ(Tavix_DO(h, 0x5A), 0);

  EXPECT_TRUE(dev.Unplug());
  EXPECT_FALSE(dev.Unplug());
  EXPECT_TRUE(dev.hungUp());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::is_symlink(byId));
  EXPECT_EQ(Tavix_RDO(h), -1);  // the open handle fails at once
  Tavix_CloseCom(h);
  EXPECT_EQ(Tavix_ComIni(3, 9600), TAVIX_NO_PORT);

  EXPECT_TRUE(dev.Plug());
  EXPECT_FALSE(dev.Plug());
  EXPECT_FALSE(dev.hungUp());
  EXPECT_EQ(fs::read_symlink(link).string(), dev.path());
  EXPECT_EQ(fs::read_symlink(byId).string(), dev.path());
  const TavixPort again = Tavix_ComIniPath(byId.c_str(), 9600);
  ASSERT_NE(again, TAVIX_NO_PORT);
  EXPECT_EQ(Tavix_RDO(again), 0x5A);  // no power cut: the state stayed
  Tavix_CloseCom(again);
}

TEST_F(PlugTest, APowerCycleClearsTheOutputsAndAReplugCanChangeTheId) {
  Config cfg = Padded();
  cfg.eepromFile = dir_ + "/eeprom.bin";
  Device dev(cfg);
  dev.Link(dir_, 3);
  TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  EXPECT_EQ(Tavix_DO(h, 0xA5), 0);
  EXPECT_EQ(Tavix_DA(h, 2, 0, 40000), 0);
  EXPECT_EQ(Tavix_EEP_WR(h, 7, 0xBEEF), 0);
  dev.PowerCycle();  // in place: the line stays
  EXPECT_EQ(Tavix_RDO(h), 0);
  EXPECT_EQ(Tavix_RDA(h, 2), 0);
  EXPECT_EQ(Tavix_EEP_RD(h, 7), 0xBEEF);
  Tavix_CloseCom(h);

  dev.Unplug();
  dev.Plug(0x0777);
  h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  int32_t id = 0;
  int32_t info = 0;
  EXPECT_EQ(Tavix_Info(h, &id, &info), 0);
  EXPECT_EQ(id, 0x0777);
  EXPECT_EQ(Tavix_EEP_RD(h, 7), 0xBEEF);
  Tavix_CloseCom(h);
}

// A line closed by a hangup fault comes back with Plug; the links go with
// the device, a link re-made by someone else stays.
TEST_F(PlugTest, PlugAfterAHangUpAndLinksGoWithTheDevice) {
  const std::string mine = dir_ + "/COM3";
  const std::string theirs = dir_ + "/COM4";
  {
    Device dev(Padded());
    dev.Link(dir_, 3);
    dev.Link(dir_, 4);
    dev.AddFault(Fault::HangUp().Times(1));
    TavixPort h = Tavix_ComIni(3, 9600);
    ASSERT_NE(h, TAVIX_NO_PORT);
    EXPECT_EQ(Tavix_DI(h), -1);
    Tavix_CloseCom(h);
    EXPECT_TRUE(dev.hungUp());
    EXPECT_TRUE(fs::is_symlink(mine));  // a hang-up leaves the links
    EXPECT_TRUE(dev.Plug());
    h = Tavix_ComIni(3, 9600);
    ASSERT_NE(h, TAVIX_NO_PORT);
    EXPECT_EQ(Tavix_DI(h), 0);
    Tavix_CloseCom(h);
    fs::remove(theirs);
    fs::create_symlink("/dev/null", theirs);
  }
  EXPECT_FALSE(fs::is_symlink(mine));
  EXPECT_EQ(fs::read_symlink(theirs).string(), "/dev/null");
}

}  // namespace
}  // namespace tavix::sim
