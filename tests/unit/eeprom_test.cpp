// Tavix_EEP_RD and Tavix_EEP_WR on the scripted fake.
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

using EepromTest = FakeTest;

// Both exports place the address the same way.
TEST_F(EepromTest, AddressTravelsAsSixteenBitsLowFirst) {
  // Only the low 16 bits count: 65536 becomes address 0, and 70000, which is 0x11170, becomes
  // 0x1170 and travels as 0x70, 0x11.
  const struct {
    std::int32_t address;
    std::uint8_t low, high;
  } cases[] = {
      {0x1234, 0x34, 0x12}, {0, 0x00, 0x00},     {65536, 0x00, 0x00},
      {-1, 0xFF, 0xFF},     {70000, 0x70, 0x11}, {-32768, 0x00, 0x80},
  };
  for (const auto& c : cases) {
    fake.Reset();
    Tavix_EEP_RD(7, c.address);
    // A value of 0 leaves the last two bytes zero, so both commands must carry the same block.
    Tavix_EEP_WR(7, c.address, 0);
    const auto frames = Written(fake);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_THAT(frames[0], ElementsAreArray(
                               FrameOf(Command::EEP_RD, {c.low, c.high, 0, 0})))
        << "Tavix_EEP_RD " << c.address;
    EXPECT_THAT(frames[1], ElementsAreArray(
                               FrameOf(Command::EEP_WR, {c.low, c.high, 0, 0})))
        << "Tavix_EEP_WR " << c.address;
  }
}

// The value follows the address in the last two bytes and is cut the same way: -32768 has the low
// 16 bits 0x8000, sent as 0x00, 0x80.
TEST_F(EepromTest, WriteValueTravelsAsSixteenBitsLowFirst) {
  const struct {
    std::int32_t value;
    std::uint8_t low, high;
  } cases[] = {
      {0xBEEF, 0xEF, 0xBE}, {65535, 0xFF, 0xFF},  {-1, 0xFF, 0xFF},
      {65536, 0x00, 0x00},  {-32768, 0x00, 0x80}, {70000, 0x70, 0x11},
  };
  for (const auto& c : cases) {
    fake.Reset();
    Tavix_EEP_WR(7, 0x1234, c.value);
    EXPECT_THAT(Written(fake),
                ElementsAre(ElementsAreArray(
                    FrameOf(Command::EEP_WR, {0x34, 0x12, c.low, c.high}))))
        << "value " << c.value;
  }
}

// Literals check the checksum without the library's frame builder. It is the low byte of the sum
// of all earlier bytes: 0x235 for the read gives 0x35, 0x3E3 for the write gives 0xE3.
TEST_F(EepromTest, FrameLiterals) {
  Tavix_EEP_RD(7, 0x1234);
  Tavix_EEP_WR(7, 0x1234, 0xBEEF);
  EXPECT_THAT(
      Written(fake),
      ElementsAre(ElementsAre(0x55, 0xAA, 0xF0, 0x34, 0x12, 0, 0, 0x35),
                  ElementsAre(0x55, 0xAA, 0xF1, 0x34, 0x12, 0xEF, 0xBE, 0xE3)));
}

// Reply data overwrites the sent block from its first byte on, and the result is the block's first
// two bytes. With address 0x1234 the block starts 0x34, 0x12; a single data byte 0x7F replaces
// only the low one, giving 0x127F.
TEST_F(EepromTest, ReadResultFromTheDataBlockAfterTheReply) {
  const struct {
    const char* what;
    std::int32_t address;
    Bytes reply;
    std::int32_t result;
  } cases[] = {
      {"two data bytes, low first", 7, {0x02, 0xCD, 0xAB, 0x7A}, 43981},
      {"0xFF 0xFF is a success", 7, {0x02, 0xFF, 0xFF, 0x00}, 65535},
      {"bytes 2 and 3 ignored", 7, {0x04, 0xCD, 0xAB, 0x11, 0x22, 0xAF}, 43981},
      // uncovered bytes keep the address bytes that were sent
      {"no data bytes", 0x1234, {0x00, 0x00}, 4660},
      {"no data bytes, address cut", 70000, {0x00, 0x00}, 0x1170},
      {"one data byte", 0x1234, {0x01, 0x7F, 0x80}, 0x127F},
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.Reply(c.reply);
    // A short reply is a success here, so a caller cannot tell an echoed address from stored data
    // by the result alone.
    EXPECT_EQ(Tavix_EEP_RD(7, c.address), c.result) << c.what;
  }
}

}  // namespace
}  // namespace tavix
