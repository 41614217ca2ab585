// Tavix_DI, Tavix_DO and Tavix_RDO on the scripted fake.
#include <climits>
#include <functional>

#include "fake_fixture.h"
#include "tavix.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeTest;
using testing::Written;

using Bytes = std::vector<std::uint8_t>;

using DigitalIoTest = FakeTest;

// Only the lowest byte of `outputs` reaches the frame, so 256 and INT_MIN both switch to 0x00, and
// -1 sends the same frame as 255. The last byte is the low 8 bits of the sum of the seven before
// it: for 0x1A5 that is 0x55 + 0xAA + 0x21 + 0xA5 = 0x1C5, sent as 0xC5.
TEST_F(DigitalIoTest, DOSendsTheLowEightBitsOnly) {
  const struct {
    std::int32_t outputs;
    Bytes frame;
  } cases[] = {
      {0x1A5, {0x55, 0xAA, 0x21, 0xA5, 0, 0, 0, 0xC5}},
      {255, {0x55, 0xAA, 0x21, 0xFF, 0, 0, 0, 0x1F}},
      {-1, {0x55, 0xAA, 0x21, 0xFF, 0, 0, 0, 0x1F}},
      {256, {0x55, 0xAA, 0x21, 0x00, 0, 0, 0, 0x20}},
      {-256, {0x55, 0xAA, 0x21, 0x00, 0, 0, 0, 0x20}},
      {INT_MIN, {0x55, 0xAA, 0x21, 0x00, 0, 0, 0, 0x20}},
      {0x1234, {0x55, 0xAA, 0x21, 0x34, 0, 0, 0, 0x54}},
  };
  for (const auto& c : cases) {
    fake.Reset();
    Tavix_DO(7, c.outputs);
    EXPECT_THAT(Written(fake), ElementsAre(ElementsAreArray(c.frame)))
        << "outputs " << c.outputs;
  }
}

TEST_F(DigitalIoTest, DIAndRDOSendFourZeroBytes) {
  Tavix_DO(7, -1);  // leaves its bytes on the stack
  Tavix_DI(7);
  Tavix_RDO(7);
  // Frame 0 belongs to the Tavix_DO call. Its 0xFF data byte would show up again in frame 1 or 2
  // if either read sent a block it had not zeroed.
  const auto frames = Written(fake);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_THAT(frames[1], ElementsAre(0x55, 0xAA, 0x20, 0, 0, 0, 0, 0x1F));
  EXPECT_THAT(frames[2], ElementsAre(0x55, 0xAA, 0x24, 0, 0, 0, 0, 0x23));
}

TEST_F(DigitalIoTest, ReadsResultFromTheDataBlockAfterTheReply) {
  const struct {
    const char* name;
    std::function<std::int32_t()> call;
  } reads[] = {
      {"Tavix_DI", [] { return Tavix_DI(7); }},
      {"Tavix_RDO", [] { return Tavix_RDO(7); }},
  };
  // A reply is a length byte, that many data bytes, and the low 8 bits of the sum of all of these:
  // 0x02 + 0x34 + 0x12 = 0x48. The result is byte 0 plus 256 times byte 1, so 0x34 0x12 gives
  // 0x1234 = 4660. It is never sign-extended: 0xFF 0xFF must come out as 65535, since -1 means
  // failure.
  const struct {
    const char* what;
    Bytes reply;
    std::int32_t result;
  } cases[] = {
      {"two data bytes, low first", {0x02, 0x34, 0x12, 0x48}, 4660},
      {"0xFF 0xFF is a success", {0x02, 0xFF, 0xFF, 0x00}, 65535},
      {"bytes 2 and 3 ignored", {0x04, 0x34, 0x12, 0x78, 0x56, 0x18}, 4660},
      // uncovered bytes keep the zeros that were sent
      {"one data byte", {0x01, 0xFE, 0xFF}, 0xFE},
      {"no data bytes", {0x00, 0x00}, 0},
  };
  for (const auto& r : reads) {
    for (const auto& c : cases) {
      fake.Reset();
      fake.Reply(c.reply);
      EXPECT_EQ(r.call(), c.result) << r.name << ": " << c.what;
    }
  }
}

}  // namespace
}  // namespace tavix
