/*
 * Checks one command exchange in its two halves and then as a whole. SendCmd turns a code and a
 * four-byte block into an eight-byte frame and writes it; RecvReply reads up to six bytes,
 * verifies them and copies the data into the block it is given. RunCommand chains the two over a
 * single block, which therefore carries the arguments out and the answer back, and gives 0, -1 or
 * -2. The fake's script must be set before the call under test, and its call log is examined
 * afterwards.
 */
#include "protocol/exchange.h"

#include "fake_fixture.h"

namespace tavix {
namespace {

using fake::Op;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeTest;

using Bytes = std::vector<std::uint8_t>;

using SendCmdTest = FakeTest;

// The frame is 0x55 0xAA, the code, the four block bytes and the low 8 bits of the sum of those
// seven. In the third case 0x55 + 0xAA + 0xF1 + 4 * 0xFF = 0x5EC, so 0xEC is sent.
TEST_F(SendCmdTest, BuildsTheCommandFrame) {
  const struct {
    const char* what;
    std::int32_t code;
    DataBlock block;
    Bytes frame;
  } cases[] = {
      {"identification",
       0xF7,
       {0, 0, 0, 0},
       {0x55, 0xAA, 0xF7, 0, 0, 0, 0, 0xF6}},
      {"output update",
       0x1F,
       {0, 0, 0, 0},
       {0x55, 0xAA, 0x1F, 0, 0, 0, 0, 0x1E}},
      {"the sum passes 255 several times: only its low 8 bits are sent",
       0xF1,
       {0xFF, 0xFF, 0xFF, 0xFF},
       {0x55, 0xAA, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xEC}},
      {"only the low 8 bits of the code travel",
       0x1F0,
       {1, 2, 3, 4},
       {0x55, 0xAA, 0xF0, 1, 2, 3, 4, 0xF9}},
  };
  for (const auto& c : cases) {
    fake.Reset();
    EXPECT_EQ(SendCmd(7, c.code, c.block), 0) << c.what;
    EXPECT_THAT(testing::Written(fake), ElementsAre(ElementsAreArray(c.frame)))
        << c.what;
  }
}

TEST_F(SendCmdTest, FailedWriteGivesMinusOne) {
  fake.script.writes = {{false, 0}};
  EXPECT_EQ(SendCmd(7, 0x20, DataBlock{}), -1);
}

// On success `result` is the number of data bytes, 0 to 4. In every failed or refused case `after`
// equals the block as sent: data may be copied only once the whole frame has been verified.
struct ReplyCase {
  const char* what;
  Bytes reply;     // what the read delivers (cut to 6)
  bool readFails;  // the read call itself fails
  std::int32_t result;
  DataBlock after;  // the block was {0xA0, 0xA1, 0xA2, 0xA3}
};

// Four different non-zero values, so a byte that was cleared or moved cannot pass for one left
// alone.
constexpr DataBlock kSent{0xA0, 0xA1, 0xA2, 0xA3};

// A first byte of 0xFF is a refusal whatever follows it, while 0xFE is merely a length that is too
// large. In "length 5 with a matching sum" 5 + 1 + 2 + 3 + 4 = 15 agrees with the last byte, so
// only the limit of four data bytes can reject that reply.
const ReplyCase kReplies[] = {
    {"four data bytes",
     {0x04, 0x12, 0x34, 0x56, 0x78, 0x18},
     false,
     4,
     {0x12, 0x34, 0x56, 0x78}},
    {"no data bytes", {0x00, 0x00}, false, 0, kSent},
    {"two data bytes",
     {0x02, 0x34, 0x12, 0x48},
     false,
     2,
     {0x34, 0x12, 0xA2, 0xA3}},
    {"one data byte", {0x01, 0x7F, 0x80}, false, 1, {0x7F, 0xA1, 0xA2, 0xA3}},
    {"three data bytes", {0x03, 1, 2, 3, 9}, false, 3, {1, 2, 3, 0xA3}},
    {"data bytes of 0xFF, checksum wrapped",
     {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
     false,
     4,
     {0xFF, 0xFF, 0xFF, 0xFF}},
    {"bytes behind a short frame",
     {0x01, 0x05, 0x06, 0xEE, 0xEE, 0xEE},
     false,
     1,
     {0x05, 0xA1, 0xA2, 0xA3}},
    {"refusal alone", {0xFF}, false, kRefused, kSent},
    {"refusal followed by bytes",
     {0xFF, 0x04, 1, 2, 3, 4},
     false,
     kRefused,
     kSent},
    {"read fails", {}, true, -1, kSent},
    {"nothing arrived", {}, false, -1, kSent},
    {"checksum one too high", {0x02, 0x34, 0x12, 0x49}, false, -1, kSent},
    {"checksum one too low",
     {0x04, 0x12, 0x34, 0x56, 0x78, 0x17},
     false,
     -1,
     kSent},
    {"length 3, only 4 bytes", {0x03, 1, 2, 3}, false, -1, kSent},
    {"length 0, checksum missing", {0x00}, false, -1, kSent},
    {"length 4, 5 bytes", {0x04, 1, 2, 3, 4}, false, -1, kSent},
    {"length 5", {0x05, 1, 2, 3, 4, 5}, false, -1, kSent},
    {"length 5 with a matching sum", {0x05, 1, 2, 3, 4, 15}, false, -1, kSent},
    {"length 254", {0xFE, 1, 2, 3, 4, 5}, false, -1, kSent},
};

using RecvReplyTest = FakeTest;

TEST_F(RecvReplyTest, TableOfReplies) {
  for (const ReplyCase& c : kReplies) {
    fake.Reset();
    fake.script.reads = {{!c.readFails, c.reply}};
    DataBlock block = kSent;
    EXPECT_EQ(RecvReply(7, block), c.result) << c.what;
    EXPECT_EQ(block, c.after) << c.what;
    // one read of six bytes, never more
    const auto reads = fake.CallsOf(Op::Read);
    // Six bytes are the longest valid reply: the length, four data bytes and the checksum. Shorter
    // replies are asked for with the same size.
    ASSERT_EQ(reads.size(), 1u) << c.what;
    EXPECT_THAT(reads[0].args, ElementsAre(6u)) << c.what;
  }
}

using RunCommandTest = FakeTest;

TEST_F(RunCommandTest, MapsTheOutcome) {
  const struct {
    const char* what;
    Bytes reply;
    std::int32_t result;
  } cases[] = {
      {"empty reply that verifies", {0x00, 0x00}, 0},
      {"refusal marker", {0xFF}, -2},
      {"checksum off", {0x00, 0x01}, -1},
      {"nothing arrives", {}, -1},
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.Reply(c.reply);
    DataBlock block{};
    EXPECT_EQ(RunCommand(7, Command::DI, block), c.result) << c.what;
  }
}

// A valid reply is waiting on purpose: had the read gone ahead after the failed write, the result
// would be 0 instead of -1.
TEST_F(RunCommandTest, FailedSendReadsNothing) {
  fake.script.writes = {{false, 0}};
  fake.Reply({0x00, 0x00});
  DataBlock block = kSent;
  EXPECT_EQ(RunCommand(7, Command::DI, block), -1);
  EXPECT_TRUE(fake.CallsOf(Op::Read).empty());
  EXPECT_EQ(block, kSent);
}

// The purge has to come before the write. Without it, bytes left over from an earlier exchange
// could be taken for this reply; after the write, it could throw the reply itself away.
TEST_F(RunCommandTest, OneExchangeIsStatusPurgeWriteRead) {
  fake.Reply({0x00, 0x00});
  DataBlock block{};
  RunCommand(7, Command::DI, block);
  EXPECT_THAT(fake.Ops(),
              ElementsAre(Op::ClearError, Op::Purge, Op::Write, Op::Read));
}

}  // namespace
}  // namespace tavix
