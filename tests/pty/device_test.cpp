// The analog, digital and EEPROM functions end to end: the library on a
// pseudo-terminal, the simulated device on the other side. Each test checks
// the frames the device received as well as what the library returned.
#include "exchange_times.h"
#include "sim_fixture.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

namespace code = sim::code;
using sim::MakeCommand;

using DeviceTest = SimDeviceTest;

TEST_F(DeviceTest, AnalogInputAndCalibration) {
  sim::Config cfg;
  cfg.inputs[1] = sim::AnalogSource::Fixed(0xFFFF);
  cfg.inputs[3] = sim::AnalogSource::Fixed(0x8000);
  ASSERT_NE(Start(cfg), -1);
  // The flag 1 sets bit 7 of the second byte, 0x05 becoming 0x85, and the count 101 is limited to
  // 100.
  EXPECT_EQ(Tavix_AD(h(), 1, 0x05, 1, 101), 65535);
  // Channel 0x103 goes out as its low byte 3. A flag of 0 does not clear a bit 7 already present
  // in 0x85, and the count -7 is raised to 1.
  const int32_t input = Tavix_AD(h(), 0x103, 0x85, 0, -7);
  EXPECT_EQ(input, 0x8000);
  // Range 0 gives 32768 * 5000 / 65535 for this reading.
  EXPECT_EQ(Tavix_ADV(0, input), 2500.038147554742);
  EXPECT_EQ(Tavix_ADV(3, input), 0.30517578125);
  EXPECT_EQ(Tavix_CAL(h()), 0);
  EXPECT_EQ(dev().calibrations(), 1);
  EXPECT_THAT(dev().frames(),
              ::testing::ElementsAre(MakeCommand(code::kAD, 1, 0x85, 100, 0),
                                     MakeCommand(code::kAD, 3, 0x85, 1, 0),
                                     MakeCommand(code::kCAL)));
  // Spelled out in bytes, so that this check does not lean on MakeCommand. The last byte is the
  // low byte of the sum of the others: 0x55 + 0xAA + 0x09 = 0x108, which leaves 0x08.
  EXPECT_EQ(dev().frames()[2],
            (sim::CommandFrame{0x55, 0xAA, 0x09, 0, 0, 0, 0, 0x08}));
}

TEST_F(DeviceTest, AnalogOutputWrittenLoadedUpdatedAndReadBack) {
  ASSERT_NE(Start(), -1);
  // Arguments are cut to the width of their field: 0x102 to channel 2, 0x1A5 to 0xA5, and 70000 =
  // 0x11170 to 0x1170, sent low byte first as 0x70, 0x11.
  EXPECT_EQ(Tavix_DA(h(), 0x102, 0x1A5, 70000), 0);
  EXPECT_EQ(Tavix_RDA(h(), 2), 70000 & 0xFFFF);
  // The value -1 travels as 0xFF, 0xFF and is read back below as 65535, not as a negative number
  // that could pass for an error.
  EXPECT_EQ(Tavix_DA_Data(h(), 4, 0, -1), 0);
  EXPECT_EQ(Tavix_RDA(h(), 4), 0);  // loaded, not yet applied
  EXPECT_EQ(Tavix_DA_Update(h()), 0);
  EXPECT_EQ(Tavix_RDA(h(), 0x104), 65535);
  EXPECT_EQ(dev().analogOutput(4), 65535);
  EXPECT_THAT(dev().frames(),
              ::testing::ElementsAre(
                  MakeCommand(code::kDA, 2, 0xA5, 0x70, 0x11),
                  MakeCommand(code::kRDA, 2),
                  MakeCommand(code::kDA_Data, 4, 0, 0xFF, 0xFF),
                  MakeCommand(code::kRDA, 4), MakeCommand(code::kDA_Update),
                  MakeCommand(code::kRDA, 4)));
}

TEST_F(DeviceTest, DigitalInputsAndOutputs) {
  sim::Config cfg;
  cfg.digitalInputs = 0xA55A;
  ASSERT_NE(Start(cfg), -1);
  EXPECT_EQ(Tavix_DI(h()), 0xA55A);
  EXPECT_EQ(Tavix_DO(h(), 0x1A5), 0);
  EXPECT_EQ(Tavix_RDO(h()), 0xA5);
  // The low byte of -256 is 0, so this switches off the outputs that 0xA5 had set.
  EXPECT_EQ(Tavix_DO(h(), -256), 0);
  EXPECT_EQ(Tavix_RDO(h()), 0);
  EXPECT_THAT(dev().frames(),
              ::testing::ElementsAre(
                  MakeCommand(code::kDI), MakeCommand(code::kDO, 0xA5),
                  MakeCommand(code::kRDO), MakeCommand(code::kDO, 0x00),
                  MakeCommand(code::kRDO)));
}

TEST_F(DeviceTest, EepromWrittenAndReadBack) {
  ASSERT_NE(Start(), -1);
  // Address -1 wraps to 0xFFFF, the highest one.
  EXPECT_EQ(Tavix_EEP_RD(h(), -1), 0xFFFF);  // erased
  // Both arguments wrap to 16 bits: address 70000 to 0x1170 and value -32768 to 0x8000, which
  // reads back as positive 32768.
  EXPECT_EQ(Tavix_EEP_WR(h(), 70000, -32768), 0);
  EXPECT_EQ(dev().eepromWord(0x1170), 0x8000);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1170), 0x8000);
  EXPECT_EQ(Tavix_EEP_WR(h(), 0x1234, 0xBEEF), 0);
  // Address 0x11234 loses its top bit and reaches the word just written at 0x1234.
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x11234), 0xBEEF);
  EXPECT_THAT(
      dev().frames(),
      ::testing::ElementsAre(MakeCommand(code::kEEP_RD, 0xFF, 0xFF),
                             MakeCommand(code::kEEP_WR, 0x70, 0x11, 0x00, 0x80),
                             MakeCommand(code::kEEP_RD, 0x70, 0x11),
                             MakeCommand(code::kEEP_WR, 0x34, 0x12, 0xEF, 0xBE),
                             MakeCommand(code::kEEP_RD, 0x34, 0x12)));
}

// A reply without all its data bytes: the result keeps the bytes the
// library sent in the positions the reply did not cover.
TEST_F(DeviceTest, ShortRepliesKeepTheSentBytes) {
  ASSERT_NE(Start(), -1);
  dev().AddFault(
      sim::Fault::Custom([](const sim::CommandFrame&, const sim::Bytes&) {
        // With no data bytes in the reply, the result is built from the command's own: channel
        // byte 5 and a zero above it, hence 5.
        return sim::ReplyFrame({});
      }).Only(code::kRDA));
  dev().AddFault(
      sim::Fault::Custom([](const sim::CommandFrame&, const sim::Bytes&) {
        // One data byte replaces only the low address byte 0x34; the high byte 0x12 stays, which
        // gives 0x127F.
        return sim::ReplyFrame({0x7F});
      }).Only(code::kEEP_RD));
  EXPECT_EQ(Tavix_RDA(h(), 0x105), 5);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1234), 0x127F);
}

TEST_F(DeviceTest, RefusalGivesMinusTwoAndThePortStaysUsable) {
  ASSERT_NE(Start(), -1);
  // Times(1) uses up the fault on the first write, so the second write reaches a device that
  // accepts it.
  dev().AddFault(sim::Fault::Refuse().Only(code::kEEP_WR).Times(1));
  EXPECT_EQ(Tavix_EEP_WR(h(), 3, 0x1111), -2);
  // Must be checked before the next call, which adds a frame of its own.
  EXPECT_EQ(dev().frameCount(), 1u);  // not repeated
  EXPECT_EQ(Tavix_EEP_WR(h(), 3, 0x2222), 0);
  EXPECT_EQ(Tavix_EEP_RD(h(), 3), 0x2222);
}

TEST_F(DeviceTest, SilentDeviceGivesMinusOneAfterTheReadTimeout) {
  sim::Config cfg;
  cfg.inputs[0] = sim::AnalogSource::Fixed(0x4321);
  ASSERT_NE(Start(cfg), -1);
  // Limited to one AD command, so the same call at the end of the test shows that the port
  // survives a timeout.
  dev().AddFault(sim::Fault::NoReply().Only(code::kAD).Times(1));
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_AD(h(), 0, 0, 0, 1), -1);
  const double took = SecondsSince(start);
  // A lower bound shows that the call really waited for a reply; an upper bound alone would also
  // accept one that failed at once.
  EXPECT_GE(took, kSilentReply - 0.2);
  EXPECT_LE(took, kSilentReply + 1.9);
  EXPECT_EQ(dev().frameCount(), 1u);  // not repeated
  EXPECT_EQ(Tavix_AD(h(), 0, 0, 0, 1), 0x4321);
}

}  // namespace
}  // namespace tavix::testing
