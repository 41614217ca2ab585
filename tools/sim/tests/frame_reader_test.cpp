#include "sim/frame_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavix::sim {
namespace {

using ::testing::ElementsAre;

const CommandFrame kInfo = MakeCommand(code::kInfo);
const CommandFrame kDA = MakeCommand(code::kDA, 1, 0, 0x34, 0x12);

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Of(const CommandFrame& f) { return Bytes(f.begin(), f.end()); }

std::vector<CommandFrame> FeedAll(FrameReader& r, const Bytes& b) {
  return r.Feed(b.data(), b.size());
}

TEST(FrameReader, FramesInOneOrManyPieces) {
  FrameReader r;
  EXPECT_THAT(FeedAll(r, Join({Of(kInfo), Of(kDA)})), ElementsAre(kInfo, kDA));
  const Bytes b = Of(kDA);
  // Stops one byte early: the first seven of eight bytes must yield nothing, and the last one
  // completes the frame.
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    EXPECT_TRUE(r.Feed(&b[i], 1).empty());
  }
  EXPECT_THAT(r.Feed(&b.back(), 1), ElementsAre(kDA));
  EXPECT_EQ(r.discarded(), 0u);
  EXPECT_EQ(r.pending(), 0u);
}

TEST(FrameReader, ResynchronisesAfterGarbage) {
  Bytes corrupt = Of(kInfo);
  corrupt[7] ^= 1;  // checksum off
  const struct {
    const char* name;
    Bytes in;
    std::size_t discarded;
  } cases[] = {
      {"noise before", Join({{0x00, 0x13, 0xAA, 0x55}, Of(kInfo)}), 4},
      {"start byte alone", Join({{0x55, 0x00}, Of(kInfo)}), 2},
      {"bad checksum", Join({corrupt, Of(kInfo)}), 8},
      // The real frame starts inside a frame cut short.
      {"cut frame", Join({{0x55, 0xAA, 0xF7}, Of(kInfo)}), 3},
  };
  // In the cut-frame case the first eight bytes start correctly but run into the next frame.
  // Dropping all eight would lose the real frame, so only the three before its start may go.
  for (const auto& c : cases) {
    FrameReader r;
    EXPECT_THAT(FeedAll(r, c.in), ElementsAre(kInfo)) << c.name;
    EXPECT_EQ(r.discarded(), c.discarded) << c.name;
    EXPECT_EQ(r.TakeDropped().size(), c.discarded) << c.name;
    // Taking the dropped bytes also empties their store, so a second call returns nothing.
    EXPECT_TRUE(r.TakeDropped().empty()) << c.name;
  }
}

TEST(FrameReader, DropPartialForgetsAnUnfinishedFrame) {
  FrameReader r;
  FeedAll(r, {0x55, 0xAA, 0xF7, 0x00});
  EXPECT_EQ(r.pending(), 4u);
  // The four held bytes move from pending to discarded, so they stay accounted for.
  r.DropPartial();
  EXPECT_EQ(r.pending(), 0u);
  EXPECT_EQ(r.discarded(), 4u);
  EXPECT_THAT(FeedAll(r, Of(kInfo)), ElementsAre(kInfo));
}

}  // namespace
}  // namespace tavix::sim
