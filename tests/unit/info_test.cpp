/*
 * Checks that Tavix_Info sends an all-zero data block and hands the four reply bytes back through
 * two pointers, as two 16-bit values with the low byte first. The outputs are written only after
 * the reply has been verified, so a failed or refused exchange leaves the caller's variables
 * alone. Either pointer may be null.
 */
#include "fake_fixture.h"
#include "tavix.h"

namespace {

using tavix::testing::FakeTest;
using ::testing::ElementsAre;

using InfoTest = FakeTest;

TEST_F(InfoTest, SendsFourZeroBytes) {
  fake.Reply({0x00, 0x00});
  int32_t id = 0;
  int32_t word = 0;
  Tavix_Info(7, &id, &word);
  EXPECT_THAT(tavix::testing::Written(fake),
              ElementsAre(ElementsAre(0x55, 0xAA, 0xF7, 0, 0, 0, 0, 0xF6)));
}

// Bytes 0 and 1 make `id`, bytes 2 and 3 make `word`: 0x34 0x12 0x78 0x56 gives 0x1234 and 0x5678.
// A two-byte reply leaves the zeros that were sent in bytes 2 and 3, so `word` becomes 0.
TEST_F(InfoTest, Replies) {
  const struct {
    std::vector<std::uint8_t> reply;
    int32_t result, id, word;
  } cases[] = {
      {{0x04, 0x34, 0x12, 0x78, 0x56, 0x18}, 0, 0x1234, 0x5678},
      {{0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0, 65535, 65535},
      {{0x02, 0x34, 0x12, 0x48}, 0, 0x1234, 0},
      {{0x00, 0x00}, 0, 0, 0},
      // failures leave both outputs as the caller had them
      {{0xFF}, -2, -77, -88},
      {{0x04, 0x34, 0x12, 0x78, 0x56, 0x19}, -1, -77, -88},
      {{0x04, 0x34, 0x12}, -1, -77, -88},
      {{}, -1, -77, -88},
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.Reply(c.reply);
    // Negative start values cannot be mistaken for a result, since a success gives 0 to 65535.
    int32_t id = -77;
    int32_t word = -88;
    EXPECT_EQ(Tavix_Info(7, &id, &word), c.result);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(word, c.word);
  }
}

TEST_F(InfoTest, FailedWriteLeavesOutputsAndReadsNothing) {
  fake.script.writes = {{false, 0}};
  int32_t id = 5;
  int32_t word = 6;
  EXPECT_EQ(Tavix_Info(7, &id, &word), -1);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(word, 6);
  EXPECT_TRUE(fake.CallsOf(tavix::fake::Op::Read).empty());
}

// This fixes the order of the two stores: `id` is written first and `word` second, so a shared
// variable keeps 0x5678.
TEST_F(InfoTest, OnePointerForBothOutputsEndsWithTheInfoWord) {
  fake.Reply({0x04, 0x34, 0x12, 0x78, 0x56, 0x18});
  int32_t both = 0;
  EXPECT_EQ(Tavix_Info(7, &both, &both), 0);
  EXPECT_EQ(both, 0x5678);
}

// A null pointer skips only its own output. The other is still filled, and the call succeeds even
// when both are null.
TEST_F(InfoTest, NullOutputsAreNotWritten) {
  const struct {
    bool wantId, wantWord;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    fake.Reset();
    fake.Reply({0x04, 0x34, 0x12, 0x78, 0x56, 0x18});
    int32_t id = -77;
    int32_t word = -88;
    EXPECT_EQ(
        Tavix_Info(7, c.wantId ? &id : nullptr, c.wantWord ? &word : nullptr),
        0);
    EXPECT_EQ(id, c.wantId ? 0x1234 : -77);
    EXPECT_EQ(word, c.wantWord ? 0x5678 : -88);
  }
}

}  // namespace
