// How each fault shapes a reply, and which fault a frame gets.
#include "sim/fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/fault_list.h"

namespace tavix::sim {
namespace {

const CommandFrame kFrame = MakeCommand(code::kDI);
// A reply holds the number of data bytes, the data low byte first, then a checksum. Here two bytes
// carry 0x1234, and 0x02 + 0x34 + 0x12 = 0x48.
const Bytes kReply{0x02, 0x34, 0x12, 0x48};

// ShortReply cuts one byte unless told otherwise. Cutting nine from a four-byte reply leaves
// nothing instead of running past its start.
TEST(Shape, EachFault) {
  const struct {
    const char* name;
    Fault fault;
    Bytes sent;
    int afterMs;
    bool hangUp;
  } cases[] = {
      {"refuse", Fault::Refuse(), {0xFF}, 0, false},
      {"checksum", Fault::BadChecksum(), {0x02, 0x34, 0x12, 0x49}, 0, false},
      {"short", Fault::ShortReply(), {0x02, 0x34, 0x12}, 0, false},
      {"short 3", Fault::ShortReply(3), {0x02}, 0, false},
      {"short all", Fault::ShortReply(9), {}, 0, false},
      {"silent", Fault::NoReply(), {}, 0, false},
      {"delay", Fault::Delay(300), kReply, 300, false},
      {"trailing",
       Fault::Trailing({9, 8}),
       {0x02, 0x34, 0x12, 0x48, 9, 8},
       0,
       false},
      {"late", Fault::LateReply(), kReply, kLateReplyMs, false},
      {"hangup", Fault::HangUp(), {}, 0, true},
      {"garbage", Fault::Garbage({1, 2, 3}), {1, 2, 3}, 0, false},
      {"custom",
       Fault::Custom([](const CommandFrame& f, const Bytes& r) {
         Bytes out = r;
         // Byte 2 of a frame, after the two start bytes, is the command code, so the expected
         // reply ends in code::kDI.
         out.push_back(f[2]);
         return out;
       }),
       {0x02, 0x34, 0x12, 0x48, code::kDI},
       0,
       false},
  };
  for (const auto& c : cases) {
    // A skipped command has no reply to reshape, so Shape gets an empty one. The 0xFF expected for
    // a refusal must therefore come from the fault itself.
    const Bytes reply = SkipsCommand(&c.fault) ? Bytes{} : kReply;
    const Response r = Shape(&c.fault, kFrame, reply);
    EXPECT_EQ(r.bytes, c.sent) << c.name;
    EXPECT_EQ(r.afterMs, c.afterMs) << c.name;
    EXPECT_EQ(r.hangUp, c.hangUp) << c.name;
  }
  EXPECT_EQ(Shape(nullptr, kFrame, kReply).bytes, kReply);
}

TEST(SkipsCommand, OnlyRefusalAndHangUp) {
  EXPECT_FALSE(SkipsCommand(nullptr));
  // The cast gives the temporary Fault an address to pass. The object lives until the end of the
  // full expression, so the pointer must not be kept past the call.
  EXPECT_TRUE(SkipsCommand(&static_cast<const Fault&>(Fault::Refuse())));
  EXPECT_TRUE(SkipsCommand(&static_cast<const Fault&>(Fault::HangUp())));
  // Silent and late faults touch only the reply; the device still carries out the command.
  EXPECT_FALSE(SkipsCommand(&static_cast<const Fault&>(Fault::NoReply())));
  EXPECT_FALSE(SkipsCommand(&static_cast<const Fault&>(Fault::LateReply())));
}

TEST(FaultList, FirstMatchUsedUpAfterItsTimes) {
  FaultList list;
  list.Add(Fault::Refuse().Only(code::kInfo).Times(2));
  list.Add(Fault::Delay(5).Times(1));
  list.Add(Fault::NoReply().Only(code::kAD));

  auto kind = [&](std::uint8_t c) {
    const auto f = list.Take(c);
    return f ? std::string(FaultName(f->kind)) : std::string("none");
  };
  EXPECT_EQ(kind(code::kInfo), "refuse");
  // The refusal comes first in the list but is limited to kInfo, so this code passes over it to
  // the delay.
  EXPECT_EQ(kind(code::kDI), "delay");  // for any code, once
  EXPECT_EQ(kind(code::kDI), "none");
  EXPECT_EQ(kind(code::kInfo), "refuse");
  // The delay would have matched this code too, but kDI spent its single use.
  EXPECT_EQ(kind(code::kInfo), "none");  // its two times are used up
  EXPECT_EQ(kind(code::kAD), "silent");
  EXPECT_EQ(kind(code::kAD), "silent");  // no limit
  list.Clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(kind(code::kAD), "none");
}

TEST(FaultList, ZeroTimesIsNoFault) {
  FaultList list;
  // A fault with zero uses is not stored at all, so empty() needs no special case for it.
  list.Add(Fault::Refuse().Times(0));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tavix::sim
