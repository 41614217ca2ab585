// The simulated device through the library's public functions, over a real
// pseudo-terminal: every command, the EEPROM file, and every fault.
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "device.h"
#include "port_fixture.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using std::chrono::milliseconds;

constexpr int kPort = 4;

class SimTest : public PortDir {
 protected:
  // Starts a device on COM4 and opens it. Padded replies end each read at
  // once; tests of timing turn that off.
  TavixPort Start(sim::Config cfg = {}, bool pad = true) {
    cfg.padReplies = pad;
    dev_.emplace(std::move(cfg));
    dev_->Link(dir(), kPort);
    handle_ = Tavix_ComIni(kPort, 115200);
    return handle_;
  }
  ~SimTest() override {
    if (handle_ != -1) Tavix_CloseCom(handle_);
  }
  sim::Device& dev() { return *dev_; }
  TavixPort h() const { return handle_; }

 private:
  std::optional<sim::Device> dev_;
  TavixPort handle_ = -1;
};

TEST_F(SimTest, InfoReportsTheConfiguredIdAndWord) {
  sim::Config cfg;
  cfg.deviceId = 0xBEEF;
  cfg.infoWord = 0x0203;
  ASSERT_NE(Start(cfg), -1);
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h(), &id, &word), 0);
  EXPECT_EQ(id, 0xBEEF);
  EXPECT_EQ(word, 0x0203);
  EXPECT_EQ(dev().frameCount(), 1u);
}

TEST_F(SimTest, AnalogInputsGiveTheirCodes) {
  sim::Config cfg;
  cfg.analogInputs = 4;
  cfg.defaultInput = sim::AnalogSource::Fixed(0x1111);
  cfg.inputs[2] = sim::AnalogSource::Fixed(0xFFFE);
  ASSERT_NE(Start(cfg), -1);
  EXPECT_EQ(Tavix_AD(h(), 0, 0, 0, 1), 0x1111);
  EXPECT_EQ(Tavix_AD(h(), 2, 3, 1, 10), 0xFFFE);
  EXPECT_EQ(Tavix_AD(h(), 4, 0, 0, 1), -2);  // no such channel
  dev().SetInput(1, sim::AnalogSource::Fixed(42));
  EXPECT_EQ(Tavix_AD(h(), 1, 0, 0, 1), 42);
}

TEST_F(SimTest, WaveformReadingsChangeWithinTheirRange) {
  sim::Config cfg;
  cfg.inputs[0] =
      sim::AnalogSource::Wave(sim::AnalogSource::Shape::Noise, 1000, 100, 200);
  ASSERT_NE(Start(cfg), -1);
  std::set<int32_t> seen;
  for (int i = 0; i < 8; ++i) {
    const int32_t code = Tavix_AD(h(), 0, 0, 0, 1);
    EXPECT_GE(code, 100);
    EXPECT_LE(code, 200);
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(SimTest, AnalogOutputsSetLoadUpdateAndReadBack) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_DA(h(), 1, 0, 0x1234), 0);
  EXPECT_EQ(Tavix_RDA(h(), 1), 0x1234);
  EXPECT_EQ(Tavix_DA_Data(h(), 1, 0, 0x0AAA), 0);
  EXPECT_EQ(Tavix_DA_Data(h(), 2, 0, 0x0BBB), 0);
  EXPECT_EQ(Tavix_RDA(h(), 1), 0x1234);  // loaded, not yet applied
  EXPECT_EQ(Tavix_DA_Update(h()), 0);
  EXPECT_EQ(Tavix_RDA(h(), 1), 0x0AAA);
  EXPECT_EQ(Tavix_RDA(h(), 2), 0x0BBB);
  EXPECT_EQ(dev().analogOutput(2), 0x0BBB);
  EXPECT_EQ(Tavix_DA(h(), 3, 0, 0x12345), 0);  // low 16 bits travel
  EXPECT_EQ(Tavix_RDA(h(), 3), 0x2345);
  EXPECT_EQ(Tavix_RDA(h(), 200), -2);
}

TEST_F(SimTest, DigitalInputsAndOutputs) {
  sim::Config cfg;
  cfg.digitalInputs = 0xA55A;
  ASSERT_NE(Start(cfg), -1);
  EXPECT_EQ(Tavix_DI(h()), 0xA55A);
  dev().SetDigitalInputs(0x0001);
  EXPECT_EQ(Tavix_DI(h()), 0x0001);
  EXPECT_EQ(Tavix_RDO(h()), 0);
  EXPECT_EQ(Tavix_DO(h(), 0x1C3), 0);  // the low 8 bits
  EXPECT_EQ(Tavix_RDO(h()), 0xC3);
  EXPECT_EQ(dev().digitalOutputs(), 0xC3);
}

TEST_F(SimTest, CalibrationIsAcknowledged) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_CAL(h()), 0);
  EXPECT_EQ(dev().calibrations(), 1);
}

TEST_F(SimTest, EepromWordsAreKeptPerAddress) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1234), 0xFFFF);  // erased
  EXPECT_EQ(Tavix_EEP_WR(h(), 0x1234, 0xBEEF), 0);
  EXPECT_EQ(Tavix_EEP_WR(h(), 0xFFFF, 0x0001), 0);
  EXPECT_EQ(Tavix_EEP_WR(h(), 0x10000, 0x0002), 0);  // address 0
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1234), 0xBEEF);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0xFFFF), 0x0001);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0), 0x0002);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1235), 0xFFFF);
}

}  // namespace
}  // namespace tavix::testing
