#include "sim/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavix::sim {
namespace {

using Shape = AnalogSource::Shape;

TEST(ParseNumber, DecimalHexAndRange) {
  // Both limits are inclusive: 0 and 65535 pass, while 65536 is refused below.
  EXPECT_EQ(ParseNumber("0", 0, 10), 0);
  EXPECT_EQ(ParseNumber("65535", 0, 65535), 65535);
  EXPECT_EQ(ParseNumber("0x1F", 0, 255), 31);
  // The whole text must be a number, so a leading space, a trailing letter or a prefix without
  // digits is refused.
  for (const char* bad : {"", " 1", "1x", "abc", "65536", "-1", "0x"}) {
    EXPECT_THROW(ParseNumber(bad, 0, 65535), std::invalid_argument) << bad;
  }
}

TEST(ParseHexBytes, SeparatorsAreOptional) {
  EXPECT_EQ(ParseHexBytes("A55AFF"), (Bytes{0xA5, 0x5A, 0xFF}));
  EXPECT_EQ(ParseHexBytes("a5 5a,ff"), (Bytes{0xA5, 0x5A, 0xFF}));
  // An odd number of digits is refused rather than padded, since A55 could mean 0A 55 or A5 05.
  for (const char* bad : {"", "A", "A5G0", "A55"}) {
    EXPECT_THROW(ParseHexBytes(bad), std::invalid_argument) << bad;
  }
}

TEST(ParseSource, CodesAndWaveforms) {
  const AnalogSource fixed = ParseSource("0x1234");
  EXPECT_EQ(fixed.shape, Shape::Fixed);
  EXPECT_EQ(fixed.code, 0x1234);

  const AnalogSource sine = ParseSource("sine:250:100:200");
  EXPECT_EQ(sine.shape, Shape::Sine);
  EXPECT_EQ(sine.periodMs, 250);
  EXPECT_EQ(sine.low, 100);
  EXPECT_EQ(sine.high, 200);

  const AnalogSource ramp = ParseSource("ramp");
  EXPECT_EQ(ramp.shape, Shape::Ramp);
  EXPECT_EQ(ramp.periodMs, 1000);
  EXPECT_EQ(ramp.high, 0xFFFF);

  EXPECT_EQ(ParseSource("noise:10").shape, Shape::Noise);

  const AnalogSource pulse = ParseSource("pulse:500:10:900:20+30");
  EXPECT_EQ(pulse.shape, Shape::Pulse);
  EXPECT_EQ(pulse.periodMs, 500);
  EXPECT_EQ(pulse.high, 900);
  EXPECT_EQ(pulse.widthMs, 20);
  EXPECT_EQ(pulse.noise, 30);
  EXPECT_EQ(ParseSource("pulse:500").widthMs, 50);
  EXPECT_EQ(ParseSource("sine:250:100:200+7").noise, 7);
  EXPECT_EQ(ParseSource("sine:250:100:200").noise, 0);
  for (const char* bad : {"square", "sine:0", "ramp:1:2:3:4", "70000", "1:2",
                          "5+1", "sine+x", "sine+70000", "pulse:1:2:3:4:5:6"}) {
    EXPECT_THROW(ParseSource(bad), std::invalid_argument) << bad;
  }
}

TEST(ParseChannelSource, ChannelOrAll) {
  EXPECT_EQ(ParseChannelSource("3=7").first, 3);
  EXPECT_EQ(ParseChannelSource("3=7").second.code, 7);
  // Channel -1 means every input; it cannot clash with a real channel, as those start at 0.
  EXPECT_EQ(ParseChannelSource("all=sine").first, -1);
  for (const char* bad : {"7", "x=1", "256=1", "=1"}) {
    EXPECT_THROW(ParseChannelSource(bad), std::invalid_argument) << bad;
  }
}

TEST(ParseFault, KindsArgumentsAndLimits) {
  const struct {
    const char* text;
    FaultKind kind;
    int ms, cut;
    Bytes bytes;
  } cases[] = {
      {"refuse", FaultKind::Refuse, 0, 1, {}},
      {"checksum", FaultKind::BadChecksum, 0, 1, {}},
      {"short", FaultKind::ShortReply, 0, 1, {}},
      {"short=3", FaultKind::ShortReply, 0, 3, {}},
      {"silent", FaultKind::NoReply, 0, 1, {}},
      {"delay=300", FaultKind::Delay, 300, 1, {}},
      {"trailing", FaultKind::Trailing, 0, 1, {0xA5, 0x5A, 0xFF}},
      {"trailing=0102", FaultKind::Trailing, 0, 1, {1, 2}},
      {"late", FaultKind::LateReply, kLateReplyMs, 1, {}},
      {"late=2500", FaultKind::LateReply, 2500, 1, {}},
      {"hangup", FaultKind::HangUp, 0, 1, {}},
      {"garbage=0401", FaultKind::Garbage, 0, 1, {4, 1}},
  };
  for (const auto& c : cases) {
    const Fault f = ParseFault(c.text);
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.ms, c.ms) << c.text;
    EXPECT_EQ(f.cut, c.cut) << c.text;
    EXPECT_EQ(f.bytes, c.bytes) << c.text;
    // No command means the fault fits any code, and times of -1 means it is never used up.
    EXPECT_FALSE(f.command) << c.text;
    EXPECT_EQ(f.times, -1) << c.text;
  }
  const Fault limited = ParseFault("refuse,cmd=0xF7,times=2");
  EXPECT_EQ(limited.command, std::optional<std::uint8_t>(0xF7));
  EXPECT_EQ(limited.times, 2);
  // Text is held to stricter rules than the Fault functions: times=0 and short=7 throw here, while
  // Times(0) and ShortReply(9) are accepted in code. Delay and garbage need a value, but trailing
  // has default bytes.
  for (const char* bad :
       {"", "explode", "refuse=1", "delay", "garbage", "refuse,cmd=256",
        "refuse,times=0", "refuse,when=1", "refuse,cmd", "short=7"}) {
    EXPECT_THROW(ParseFault(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace tavix::sim
