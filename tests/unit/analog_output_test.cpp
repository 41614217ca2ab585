// Tavix_DA, Tavix_DA_Data, Tavix_DA_Update and Tavix_RDA on the scripted fake.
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

using AnalogOutputTest = FakeTest;

// Both calls lay out the same block: channel, setting, then the value's low and high byte.
// Arguments too wide for their bytes are cut, not refused: 70000 is 0x11170, so 0x1170 is left and
// travels as 0x70, 0x11.
TEST_F(AnalogOutputTest, DAAndDADataPackChannelSettingAndValue) {
  const struct {
    std::int32_t channel, setting, value;
    DataBlock sent;
  } cases[] = {
      // value: low 16 bits, low byte first
      {1, 2, 0x1234, {1, 2, 0x34, 0x12}},
      {1, 2, 65535, {1, 2, 0xFF, 0xFF}},
      {1, 2, -1, {1, 2, 0xFF, 0xFF}},
      {1, 2, 65536, {1, 2, 0x00, 0x00}},
      {1, 2, 70000, {1, 2, 0x70, 0x11}},
      {1, 2, -32768, {1, 2, 0x00, 0x80}},
      {1, 2, INT_MIN, {1, 2, 0x00, 0x00}},
      // channel and setting: low 8 bits
      {256, 2, 0, {0x00, 2, 0, 0}},
      {0x134, 2, 0, {0x34, 2, 0, 0}},
      {-1, -1, 0, {0xFF, 0xFF, 0, 0}},
      {1, 0x1A5, 0, {1, 0xA5, 0, 0}},
  };
  for (const auto& c : cases) {
    fake.Reset();
    // With no reply scripted both calls end in -1, but their frames are written by then, so the
    // sent bytes can still be compared.
    EXPECT_EQ(Tavix_DA(7, c.channel, c.setting, c.value), -1);  // no reply
    EXPECT_EQ(Tavix_DA_Data(7, c.channel, c.setting, c.value), -1);
    const auto frames = Written(fake);
    // Must be fatal, because the lines below index both frames.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_THAT(frames[0], ElementsAreArray(FrameOf(Command::DA, c.sent)))
        << "Tavix_DA " << c.channel << ", " << c.setting << ", " << c.value;
    EXPECT_THAT(frames[1], ElementsAreArray(FrameOf(Command::DA_Data, c.sent)))
        << "Tavix_DA_Data " << c.channel << ", " << c.setting << ", "
        << c.value;
  }
}

// Whole frames stand here as literals, so the header and checksum do not depend on the library's
// frame builder. The last byte is the low byte of the sum of the seven before it: the first frame
// adds up to 0x269 and ends in 0x69. The second code is 8 higher, hence 0x71.
TEST_F(AnalogOutputTest, DAAndDADataFramesDifferInCodeAndChecksumOnly) {
  Tavix_DA(7, 0x134, 0x1A5, 70000);
  Tavix_DA_Data(7, 0x134, 0x1A5, 70000);
  const auto frames = Written(fake);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_THAT(frames[0],
              ElementsAre(0x55, 0xAA, 0x10, 0x34, 0xA5, 0x70, 0x11, 0x69));
  EXPECT_THAT(frames[1],
              ElementsAre(0x55, 0xAA, 0x18, 0x34, 0xA5, 0x70, 0x11, 0x71));
}

TEST_F(AnalogOutputTest, DAUpdateSendsFourZeroBytes) {
  Tavix_DA(7, 0xFF, 0xFF, -1);  // leaves its bytes on the stack
  Tavix_DA_Update(7);
  const auto frames = Written(fake);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_THAT(frames[1], ElementsAre(0x55, 0xAA, 0x1F, 0, 0, 0, 0, 0x1E));
}

// The channel is cut to its low byte and three zeros follow: 0x134 goes out as 0x34, and the sum
// 0x142 gives the checksum 0x42.
TEST_F(AnalogOutputTest, RDASendsTheChannelByteOnly) {
  const struct {
    std::int32_t channel;
    Bytes frame;
  } cases[] = {
      {5, {0x55, 0xAA, 0x0F, 0x05, 0, 0, 0, 0x13}},
      {256, {0x55, 0xAA, 0x0F, 0x00, 0, 0, 0, 0x0E}},
      {0x134, {0x55, 0xAA, 0x0F, 0x34, 0, 0, 0, 0x42}},
      {-1, {0x55, 0xAA, 0x0F, 0xFF, 0, 0, 0, 0x0D}},
  };
  for (const auto& c : cases) {
    fake.Reset();
    Tavix_RDA(7, c.channel);
    EXPECT_THAT(Written(fake), ElementsAre(ElementsAreArray(c.frame)))
        << "channel " << c.channel;
  }
}

// A reply is a count, that many data bytes, and the low byte of their sum: 0x02 + 0x34 + 0x12 =
// 0x48. The result is never negative here, so 0xFF 0xFF reads as 65535 and cannot be mistaken for
// the failure code -1.
TEST_F(AnalogOutputTest, RDAResultFromTheDataBlockAfterTheReply) {
  const struct {
    const char* what;
    std::int32_t channel;
    Bytes reply;
    std::int32_t result;
  } cases[] = {
      {"two data bytes, low first", 3, {0x02, 0x34, 0x12, 0x48}, 0x1234},
      {"0xFF 0xFF is a success", 3, {0x02, 0xFF, 0xFF, 0x00}, 65535},
      {"bytes 2 and 3 ignored",
       3,
       {0x04, 0xCD, 0xAB, 0x11, 0x22, 0xAF},
       0xABCD},
      // uncovered bytes keep what was sent: the channel byte, then zeros
      {"no data bytes", 0x134, {0x00, 0x00}, 0x34},
      {"one data byte", 0x134, {0x01, 0x7F, 0x80}, 0x7F},
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.Reply(c.reply);
    EXPECT_EQ(Tavix_RDA(7, c.channel), c.result) << c.what;
  }
}

}  // namespace
}  // namespace tavix
