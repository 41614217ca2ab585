// The device's answers to each command, frame in, reply frame out.
#include "sim/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace tavix::sim {
namespace {

// Time is fixed at 0, so this suits only commands whose answer does not depend on a waveform.
Bytes Reply(Model& m, std::uint8_t c, std::uint8_t b0 = 0, std::uint8_t b1 = 0,
            std::uint8_t b2 = 0, std::uint8_t b3 = 0) {
  return m.Respond(MakeCommand(c, b0, b1, b2, b3), 0);
}

// Two channels each way make 0 and 1 valid and 2 the first refused number. Input 0 keeps its
// default source, which reads as 0x8000 below.
Config Small() {
  Config c;
  c.deviceId = 0x1234;
  c.infoWord = 0x5678;
  c.analogInputs = 2;
  c.analogOutputs = 2;
  c.digitalInputs = 0xA5C3;
  c.inputs[1] = AnalogSource::Fixed(0x0FFF);
  return c;
}

TEST(Model, RepliesToEachCommand) {
  // One model serves all the cases, so none may change an output that a later case expects to read
  // as 0. The DA frames here name channel 2 and are refused.
  Model m(Small());
  const struct {
    CommandFrame frame;
    Bytes reply;
  } cases[] = {
      {MakeCommand(code::kInfo), {0x04, 0x34, 0x12, 0x78, 0x56, 0x18}},
      {MakeCommand(code::kAD, 0), {0x02, 0x00, 0x80, 0x82}},
      {MakeCommand(code::kAD, 1, 0x83, 100), {0x02, 0xFF, 0x0F, 0x10}},
      {MakeCommand(code::kAD, 2), {0xFF}},
      {MakeCommand(code::kCAL), {0x00, 0x00}},
      {MakeCommand(code::kDI), {0x02, 0xC3, 0xA5, 0x6A}},
      {MakeCommand(code::kRDO), {0x02, 0x00, 0x00, 0x02}},
      {MakeCommand(code::kRDA, 0), {0x02, 0x00, 0x00, 0x02}},
      {MakeCommand(code::kRDA, 2), {0xFF}},
      {MakeCommand(code::kDA, 2, 0, 1, 0), {0xFF}},
      {MakeCommand(code::kDA_Data, 2, 0, 1, 0), {0xFF}},
      {MakeCommand(code::kEEP_RD, 0x34, 0x12), {0x02, 0xFF, 0xFF, 0x00}},
      {MakeCommand(0x00), {0xFF}},
      {MakeCommand(0x02), {0xFF}},
      {MakeCommand(0xFF), {0xFF}},
  };
  for (const auto& c : cases) {
    // The checksum is the low eight bits of the sum of the count and data. For kInfo, 0x04 + 0x34
    // + 0x12 + 0x78 + 0x56 = 0x118, which leaves 0x18. A command without data answers 0, 0, and a
    // refusal is a bare 0xFF with neither count nor checksum.
    EXPECT_EQ(m.Respond(c.frame, 0), c.reply) << Hex(c.frame.data(), 8);
  }
}

TEST(Model, AnalogOutputsSetAtOnceOrOnUpdate) {
  Model m(Small());
  EXPECT_EQ(Reply(m, code::kDA, 0, 0, 0x34, 0x12), (Bytes{0, 0}));
  EXPECT_EQ(m.analogOutput(0), 0x1234);
  // kDA_Data only loads the value. Both the output and its readback stay 0 until kDA_Update
  // applies it.
  EXPECT_EQ(Reply(m, code::kDA_Data, 1, 0, 0xCD, 0xAB), (Bytes{0, 0}));
  EXPECT_EQ(m.analogOutput(1), 0);
  EXPECT_EQ(m.pendingOutput(1), std::optional<std::uint16_t>(0xABCD));
  EXPECT_EQ(Reply(m, code::kRDA, 1), (Bytes{0x02, 0x00, 0x00, 0x02}));
  EXPECT_EQ(Reply(m, code::kDA_Update), (Bytes{0, 0}));
  EXPECT_EQ(m.analogOutput(1), 0xABCD);
  EXPECT_EQ(m.analogOutput(0), 0x1234);  // nothing pending: unchanged
  // The update uses up the loaded value, so a later update cannot apply it again.
  EXPECT_FALSE(m.pendingOutput(1));
  EXPECT_EQ(Reply(m, code::kRDA, 1), (Bytes{0x02, 0xCD, 0xAB, 0x7A}));
}

TEST(Model, DigitalOutputsKeepTheirByte) {
  Model m(Small());
  // Only the first argument byte reaches the outputs; 0x7F in the second is ignored. The readback
  // still has two data bytes, the high one 0.
  EXPECT_EQ(Reply(m, code::kDO, 0x81, 0x7F), (Bytes{0, 0}));
  EXPECT_EQ(m.digitalOutputs(), 0x81);
  EXPECT_EQ(Reply(m, code::kRDO), (Bytes{0x02, 0x81, 0x00, 0x83}));
}

TEST(Model, EepromWordsByAddress) {
  Model m(Small());
  // Address and value both travel low byte first, so 0x02, 0x01 stores 0x0102 at the highest
  // address.
  EXPECT_EQ(Reply(m, code::kEEP_WR, 0xFF, 0xFF, 0x02, 0x01), (Bytes{0, 0}));
  EXPECT_EQ(m.eepromWord(0xFFFF), 0x0102);
  // An address cut to its low byte would have landed here. The word still reads 0xFFFF, the value
  // of one never written.
  EXPECT_EQ(m.eepromWord(0x00FF), 0xFFFF);
  EXPECT_EQ(Reply(m, code::kEEP_RD, 0xFF, 0xFF),
            (Bytes{0x02, 0x02, 0x01, 0x05}));
}

TEST(Model, CalibrationIsCounted) {
  Model m(Small());
  Reply(m, code::kCAL);
  Reply(m, code::kCAL);
  EXPECT_EQ(m.calibrations(), 2);
}

// Outputs and loaded values go back to 0; the EEPROM, the inputs and the
// identity stay.
TEST(Model, APowerCycleClearsTheOutputsAndKeepsTheEeprom) {
  Model m(Small());
  Reply(m, code::kDO, 0x81);
  Reply(m, code::kDA, 0, 0, 0x34, 0x12);
  Reply(m, code::kDA_Data, 1, 0, 0xCD, 0xAB);
  Reply(m, code::kEEP_WR, 0x10, 0x00, 0xEF, 0xBE);
  m.PowerCycle();
  EXPECT_EQ(m.digitalOutputs(), 0);
  EXPECT_EQ(m.analogOutput(0), 0);
  EXPECT_FALSE(m.pendingOutput(1));
  // An update with nothing loaded is still acknowledged, not refused.
  EXPECT_EQ(Reply(m, code::kDA_Update), (Bytes{0, 0}));
  EXPECT_EQ(m.analogOutput(1), 0);  // the loaded value was lost
  EXPECT_EQ(m.eepromWord(0x10), 0xBEEF);
  EXPECT_EQ(Reply(m, code::kAD, 1), (Bytes{0x02, 0xFF, 0x0F, 0x10}));
  EXPECT_EQ(Reply(m, code::kInfo), (Bytes{0x04, 0x34, 0x12, 0x78, 0x56, 0x18}));
  m.SetDeviceId(0x0077);
  EXPECT_EQ(Reply(m, code::kInfo)[1], 0x77);
}

TEST(Model, WaveformsFollowTime) {
  Config c;
  c.inputs[0] = AnalogSource::Wave(AnalogSource::Shape::Ramp, 1000, 0, 1000);
  c.inputs[1] = AnalogSource::Wave(AnalogSource::Shape::Sine, 1000, 0, 1000);
  Model m(c);
  // The lambda shares its name with the namespace. Lookup before :: ignores variables, so
  // code::kAD still finds the constant.
  auto code = [&](std::uint8_t ch, double ms) {
    const Bytes r = m.Respond(MakeCommand(code::kAD, ch), ms);
    // Skips the count in r[0] and joins the low and high bytes: 0xE8 and 0x03 give 1000.
    return r[1] | r[2] << 8;
  };
  EXPECT_EQ(code(0, 0), 0);
  // Over 1000 ms the ramp climbs from 0 to 1000, so its code equals the milliseconds into the
  // period.
  EXPECT_EQ(code(0, 250), 250);
  EXPECT_EQ(code(0, 1250), 250);  // the ramp starts over every period
  // The sine starts midway between its limits, peaks after a quarter period and bottoms out after
  // three quarters.
  EXPECT_EQ(code(1, 0), 500);
  EXPECT_EQ(code(1, 250), 1000);
  EXPECT_EQ(code(1, 750), 0);
}

TEST(Sample, APulseAndNoiseOnAWaveform) {
  std::minstd_rand random(7);
  const AnalogSource pulse =
      AnalogSource::Wave(AnalogSource::Shape::Pulse, 100, 1000, 5000);
  AnalogSource spike = pulse;
  spike.widthMs = 3;
  for (const auto& [ms, code] : {std::pair{0.0, 5000},
                                 {2.9, 5000},
                                 {3.0, 1000},
                                 {99.0, 1000},
                                 {100.5, 5000},
                                 {150.0, 1000}}) {
    EXPECT_EQ(Sample(spike, ms, random), code) << ms;
  }
  // The noise goes either way around the waveform, past its low and high,
  // within the codes.
  AnalogSource noisy = pulse;
  noisy.widthMs = 50;
  noisy.noise = 200;
  std::set<int> around;
  for (int i = 0; i < 400; ++i) {
    const int v = Sample(noisy, 10, random);
    EXPECT_GE(v, 4800);
    EXPECT_LE(v, 5200);
    around.insert(v > 5000 ? 1 : v < 5000 ? -1 : 0);
  }
  EXPECT_EQ(around.count(1) + around.count(-1), 2u);
  noisy.high = 65500;
  for (int i = 0; i < 100; ++i) EXPECT_GE(Sample(noisy, 10, random), 65300);
}

TEST(Sample, NoiseStaysInItsRangeAndVaries) {
  const AnalogSource noise =
      AnalogSource::Wave(AnalogSource::Shape::Noise, 1000, 40000, 40100);
  // A fixed seed starts the generator in the same state on every run.
  std::minstd_rand random(7);
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 200; ++i) {
    const std::uint16_t v = Sample(noise, i, random);
    EXPECT_GE(v, 40000);
    EXPECT_LE(v, 40100);
    seen.insert(v);
  }
  // The range holds 101 codes with both ends included, so 200 samples leave ample room for more
  // than 20 different ones.
  EXPECT_GT(seen.size(), 20u);
}

}  // namespace
}  // namespace tavix::sim
