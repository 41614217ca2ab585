// Tavix_AD and Tavix_CAL on the scripted fake.
#include <climits>

#include "fake_fixture.h"
#include "shared/frame.h"
#include "tavix.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeTest;
using testing::FrameOf;
using testing::Written;

using Bytes = std::vector<std::uint8_t>;

using AnalogInputTest = FakeTest;

// The third data byte is the clamped count and the fourth stays 0. Setting and flag share the
// second byte: setting 0x105 with flag 2 keeps the low 8 bits, 0x05, and adds nothing because bit
// 0 of 2 is clear, while flag 3 on setting 0 gives 0x80.
TEST_F(AnalogInputTest, ADPacksChannelSettingFlagAndCount) {
  const struct {
    std::int32_t channel, setting, flag, count;
    DataBlock sent;
  } cases[] = {
      // count: negative becomes 1, then above 100 becomes 100; 0 stays 0
      {2, 0x05, 0, -1, {0x02, 0x05, 1, 0}},
      {2, 0x05, 0, INT_MIN, {0x02, 0x05, 1, 0}},
      {2, 0x05, 0, 0, {0x02, 0x05, 0, 0}},
      {2, 0x05, 0, 1, {0x02, 0x05, 1, 0}},
      {2, 0x05, 0, 100, {0x02, 0x05, 100, 0}},
      {2, 0x05, 0, 101, {0x02, 0x05, 100, 0}},
      {2, 0x05, 0, INT_MAX, {0x02, 0x05, 100, 0}},
      // the flag only ever adds bit 7, and only its lowest bit counts
      {0, 0x05, 1, 10, {0x00, 0x85, 10, 0}},
      {0, 0x85, 0, 10, {0x00, 0x85, 10, 0}},
      {0, 0x105, 2, 10, {0x00, 0x05, 10, 0}},
      {0, 0x05, -1, 10, {0x00, 0x85, 10, 0}},
      {0, 0x00, 3, 10, {0x00, 0x80, 10, 0}},
      {0, -1, 0, 10, {0x00, 0xFF, 10, 0}},
      // channel: low 8 bits
      {0x134, 0, 0, 10, {0x34, 0x00, 10, 0}},
      {256, 0, 0, 10, {0x00, 0x00, 10, 0}},
      {-1, 0, 0, 10, {0xFF, 0x00, 10, 0}},
  };
  for (const auto& c : cases) {
    // The check below expects exactly one written frame, so a frame left from the previous case
    // would fail it.
    fake.Reset();
    fake.Reply({0x00, 0x00});
    Tavix_AD(7, c.channel, c.setting, c.flag, c.count);
    EXPECT_THAT(Written(fake),
                ElementsAre(ElementsAreArray(FrameOf(Command::AD, c.sent))))
        << "channel " << c.channel << " setting " << c.setting << " flag "
        << c.flag << " count " << c.count;
  }
}

// Spelled out in bytes so that the check does not rest on FrameOf. The last byte is the low 8 bits
// of the sum of the seven before it: 0x55 + 0xAA + 0x01 + 0x34 + 0x85 + 0x64 + 0x00 = 0x21D, so
// 0x1D.
TEST_F(AnalogInputTest, ADFrameLiteral) {
  fake.Reply({0x00, 0x00});
  Tavix_AD(7, 0x134, 0x05, 1, 101);
  EXPECT_THAT(Written(fake), ElementsAre(ElementsAre(0x55, 0xAA, 0x01, 0x34,
                                                     0x85, 0x64, 0x00, 0x1D)));
}

TEST_F(AnalogInputTest, CALSendsFourZeroBytes) {
  // Twice, so that whatever an earlier call left on the stack cannot leak
  // into the second frame.
  for (int i = 0; i < 3; ++i) fake.Reply({0x00, 0x00});
  // Puts nonzero values in the first three data bytes (0xFF, 0xFF, 100), so that leftovers would
  // show in the CAL frames.
  Tavix_AD(7, 0xFF, 0xFF, 1, 100);
  EXPECT_EQ(Tavix_CAL(7), 0);
  EXPECT_EQ(Tavix_CAL(7), 0);
  const auto frames = Written(fake);
  // Without this, the loop below would pass with no CAL frame to look at.
  ASSERT_EQ(frames.size(), 3u);
  // Frame 0 is the AD frame, so the CAL frames start at 1.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_THAT(frames[i], ElementsAre(0x55, 0xAA, 0x09, 0, 0, 0, 0, 0x08));
  }
}

// A reply is a count, that many data bytes and the low 8 bits of their sum: 0x02 + 0x34 + 0x12 =
// 0x48. The data overwrites the sent block from its start, and the result is byte 0 plus byte 1
// times 256. With one data byte 0x7F, byte 1 is still the sent 0x85, which gives 0x857F.
TEST_F(AnalogInputTest, ADResultFromTheDataBlockAfterTheReply) {
  const struct {
    const char* what;
    std::int32_t channel, setting, flag;
    Bytes reply;
    std::int32_t result;
  } cases[] = {
      {"two data bytes, low first", 1, 0, 0, {0x02, 0x34, 0x12, 0x48}, 0x1234},
      {"0xFF 0xFF is a success", 1, 0, 0, {0x02, 0xFF, 0xFF, 0x00}, 65535},
      {"bytes 2 and 3 ignored",
       1,
       0,
       0,
       {0x04, 0xCD, 0xAB, 0x11, 0x22, 0xAF},
       0xABCD},
      // uncovered bytes keep what was sent: channel and setting with flag
      {"no data bytes", 0x134, 0x05, 1, {0x00, 0x00}, 0x8534},
      {"one data byte", 0x134, 0x05, 1, {0x01, 0x7F, 0x80}, 0x857F},
      {"no data bytes, no flag", 0x12, 0x05, 0, {0x00, 0x00}, 0x0512},
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.Reply(c.reply);
    // The count of 5 travels in byte 2, so it cannot show up in the result.
    EXPECT_EQ(Tavix_AD(7, c.channel, c.setting, c.flag, 5), c.result) << c.what;
  }
}

}  // namespace
}  // namespace tavix
