// The answers of the register map, against a fake device.
#include "modbus/handler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modbus/tests/fake_device.h"

namespace tavix::modbus {
namespace {

// Builds a request as it looks after parsing, so these tests exercise the handler alone. Values
// hold one entry per coil or register, except that a single coil carries its raw word, such as
// 0xFF00.
Request Make(std::uint8_t function, std::uint16_t address, std::uint16_t count,
             std::vector<std::uint16_t> values = {}, std::uint8_t unit = 1) {
  Request r;
  r.unit = unit;
  r.function = function;
  r.address = address;
  r.count = count;
  r.values = std::move(values);
  return r;
}

// Two devices at units 1 and 7, with writes allowed. The handler is given their addresses, so they
// are declared before it and outlive it. The session is shared by all requests of one test, which
// lets a window base set by one request serve the next.
class HandlerTest : public ::testing::Test {
 protected:
  FakeDevice one, two;
  Handler handler{{{1, &one}, {7, &two}}, false};
  Session session;

  Reply Do(const Request& r) { return handler.Handle(r, session); }
};

TEST_F(HandlerTest, ExceptionsByTheTable) {
  struct Case {
    const char* what;
    Request request;
    std::uint8_t exception;
  };
  // Exceptions are 1 for the function, 2 for the address, 3 for the value and 0x0B for a unit
  // without a device. Many cases sit one past a limit, such as 126 registers where 125 are
  // allowed. The 2001 coils also run past coil 7 yet expect 3, so the count is judged before the
  // address. The last case would wrap to address 1 if the end were computed in 16 bits.
  const Case cases[] = {
      {"no device at unit 2", Make(kReadInputRegisters, 0, 1, {}, 2), 0x0B},
      {"unit 0 names no device", Make(kReadCoils, 0, 1, {}, 0), 0x0B},
      {"function 7", Make(7, 0, 1), 1},
      {"function 23", Make(23, 0, 1), 1},
      {"count 0", Make(kReadInputRegisters, 0, 0), 3},
      {"126 registers", Make(kReadInputRegisters, 0, 126), 3},
      {"2001 coils", Make(kReadCoils, 0, 2001), 3},
      {"124 registers written", Make(kWriteMultipleRegisters, 0, 124), 3},
      {"coil value 0x1234", Make(kWriteSingleCoil, 0, 1, {0x1234}), 3},
      {"coil 8", Make(kReadCoils, 8, 1), 2},
      {"coils 7 and 8", Make(kReadCoils, 7, 2), 2},
      {"discrete input 16", Make(kReadDiscreteInputs, 0, 17), 2},
      {"input register 256", Make(kReadInputRegisters, 256, 1), 2},
      {"codes into the gap", Make(kReadInputRegisters, 250, 10), 2},
      {"float of channel 256", Make(kReadInputRegisters, 1511, 2), 2},
      {"status past its end", Make(kReadInputRegisters, 3013, 2), 2},
      {"holding 256", Make(kReadHoldingRegisters, 256, 1), 2},
      {"3999 and the base", Make(kReadHoldingRegisters, 3999, 2), 2},
      {"window past 4125", Make(kReadHoldingRegisters, 4125, 2), 2},
      {"address 65535 + 2", Make(kReadHoldingRegisters, 65535, 2), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Do(c.request).exception, c.exception) << c.what;
  }
  // The refused writes in the table must not have reached the device.
  EXPECT_EQ(one.With([](FakeState& s) { return s.writes; }), 0);
}

TEST_F(HandlerTest, ReadsEveryTable) {
  // Coils 0..7 are the read-back 0x81, discrete inputs 0xA5C3 bit by bit.
  EXPECT_EQ(Do(Make(kReadCoils, 0, 8)).values,
            (std::vector<std::uint16_t>{1, 0, 0, 0, 0, 0, 0, 1}));
  // The lowest address is the lowest bit: the last digit of 0xA5C3 is 3, binary 0011, and reads 1,
  // 1, 0, 0. The first digit, A, binary 1010, gives inputs 12 to 15 as 0, 1, 0, 1.
  EXPECT_EQ(Do(Make(kReadDiscreteInputs, 0, 4)).values,
            (std::vector<std::uint16_t>{1, 1, 0, 0}));
  EXPECT_EQ(Do(Make(kReadDiscreteInputs, 12, 4)).values,
            (std::vector<std::uint16_t>{0, 1, 0, 1}));
  EXPECT_EQ(Do(Make(kReadInputRegisters, 254, 2)).values,
            (std::vector<std::uint16_t>{1254, 1255}));
  EXPECT_EQ(Do(Make(kReadHoldingRegisters, 3, 2)).values,
            (std::vector<std::uint16_t>{50003, 50004}));
  // Changes unit 7 alone, so the 9 shows that the request was routed by its unit; unit 1 still
  // holds 50000 there.
  two.With([](FakeState& s) { return s.outputs[0] = 9; });
  EXPECT_EQ(Do(Make(kReadHoldingRegisters, 0, 1, {}, 7)).values,
            (std::vector<std::uint16_t>{9}));
}

// Channel c takes two registers from 1000 + 2c, and again from 2000 + 2c with its words swapped.
// An odd start therefore cuts a float in half: 1007 gives the low word of channel 3 and then the
// high word of channel 4.
TEST_F(HandlerTest, FloatsInBothWordOrdersAlsoFromAnOddAddress) {
  auto words = [](float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(b >> 16),
                                      static_cast<std::uint16_t>(b & 0xFFFF)};
  };
  // 1003 / 4 is 250.75, whose bits 0x437AC000 split into 0x437A and 0xC000.
  const auto c3 = words(1003 / 4.0f);
  const auto c4 = words(1004 / 4.0f);
  const auto c255 = words(1255 / 4.0f);
  using W = std::vector<std::uint16_t>;
  struct Case {
    std::uint16_t address, count;
    W values;
  } cases[] = {
      {1006, 4, {c3[0], c3[1], c4[0], c4[1]}},  // high word first
      {1007, 2, {c3[1], c4[0]}},
      {1510, 2, {c255[0], c255[1]}},
      {2006, 4, {c3[1], c3[0], c4[1], c4[0]}},  // low word first
      {2007, 2, {c3[0], c4[1]}},
      {2510, 2, {c255[1], c255[0]}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Do(Make(kReadInputRegisters, c.address, c.count)).values,
              c.values)
        << c.address;
  }
  // Register 2511 is the second half of channel 255, so a pair starting there leaves the region.
  EXPECT_EQ(Do(Make(kReadInputRegisters, 2511, 2)).exception, 2);
}

TEST_F(HandlerTest, StatusWords) {
  // Link, identified, id and info word take one register each, then five counters take two each,
  // high word first. The exchanges of 0x100000005 keep their low 32 bits and read 0, 5.
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3000, 14)).values,
            (std::vector<std::uint16_t>{1, 1, 0x1234, 0x0102, 0x1234, 0x5678, 0,
                                        5, 0, 7, 0, 2, 0, 1}));
}

TEST_F(HandlerTest, CoilWritesSetThoseBitsOnly) {
  // From 0x81, setting coil 3 gives 0x89 and clearing coil 0 gives 0x88. Writing 1, 1, 0, 0 from
  // coil 4 replaces the upper four bits with 3, the first value going to the lowest coil, while
  // the lower four stay: 0x38.
  EXPECT_EQ(Do(Make(kWriteSingleCoil, 3, 1, {0xFF00})).exception, 0);
  EXPECT_EQ(one.With([](FakeState& s) { return s.digitalOutputs; }), 0x89);
  EXPECT_EQ(Do(Make(kWriteSingleCoil, 0, 1, {0x0000})).exception, 0);
  EXPECT_EQ(one.With([](FakeState& s) { return s.digitalOutputs; }), 0x88);
  EXPECT_EQ(Do(Make(kWriteMultipleCoils, 4, 4, {1, 1, 0, 0})).exception, 0);
  EXPECT_EQ(one.With([](FakeState& s) { return s.digitalOutputs; }), 0x38);
}

TEST_F(HandlerTest, RegisterWritesReachOutputsAndEeprom) {
  EXPECT_EQ(Do(Make(kWriteMultipleRegisters, 10, 2, {1, 2})).exception, 0);
  EXPECT_EQ(Do(Make(kWriteSingleRegister, 255, 1, {65535})).exception, 0);
  one.With([](FakeState& s) {
    EXPECT_EQ(s.outputs[10], 1);
    EXPECT_EQ(s.outputs[11], 2);
    EXPECT_EQ(s.outputs[255], 65535);
    return 0;
  });
  // The window: base 65530, then words 65530.. through 4001..
  EXPECT_EQ(Do(Make(kWriteSingleRegister, 4000, 1, {65530})).exception, 0);
  EXPECT_EQ(Do(Make(kReadHoldingRegisters, 4000, 1)).values,
            (std::vector<std::uint16_t>{65530}));
  // Register 4001 + i is word base + i, so 4002 and 4003 write words 65531 and 65532. The read of
  // six from 4001 then covers 65530 to 65535, the last word there is.
  EXPECT_EQ(Do(Make(kWriteMultipleRegisters, 4002, 2, {7, 8})).exception, 0);
  EXPECT_EQ(Do(Make(kReadHoldingRegisters, 4001, 6)).values,
            (std::vector<std::uint16_t>{65530 ^ 0x5A5A, 7, 8, 65533 ^ 0x5A5A,
                                        65534 ^ 0x5A5A, 65535 ^ 0x5A5A}));
  // Past word 65535: exception 2, nothing read or written.
  EXPECT_EQ(Do(Make(kReadHoldingRegisters, 4001, 7)).exception, 2);
  // Register 4006 is word 65535, which exists, but the next would be 65536. The whole request is
  // refused before the first word is written, as the unchanged word below shows.
  EXPECT_EQ(Do(Make(kWriteMultipleRegisters, 4006, 2, {1, 1})).exception, 2);
  EXPECT_EQ(one.With([](FakeState& s) { return s.eeprom[65535]; }),
            65535 ^ 0x5A5A);
  // One write from the base on moves the window and writes through it.
  EXPECT_EQ(Do(Make(kWriteMultipleRegisters, 4000, 3, {300, 5, 6})).exception,
            0);
  EXPECT_EQ(Do(Make(kReadHoldingRegisters, 4000, 4)).values,
            (std::vector<std::uint16_t>{300, 5, 6, 302 ^ 0x5A5A}));
  // Another connection starts at word 0.
  Session other;
  // The base belongs to the session: this one reads word 0, although the other has moved its
  // window to 300.
  EXPECT_EQ(handler.Handle(Make(kReadHoldingRegisters, 4001, 1), other).values,
            (std::vector<std::uint16_t>{0x5A5A}));
}

TEST_F(HandlerTest, GoneDeviceAnswersFourABusyOneSixAndNoValue) {
  one.gone = true;
  // One request for each way to the device: sampled bits, codes and floats, exchanged read-backs
  // and EEPROM words, and writes. None may return values beside the exception, or a client could
  // take them for readings.
  for (const Request& r :
       {Make(kReadCoils, 0, 8), Make(kReadDiscreteInputs, 0, 16),
        Make(kReadInputRegisters, 0, 8), Make(kReadInputRegisters, 1000, 2),
        Make(kReadHoldingRegisters, 0, 1), Make(kReadHoldingRegisters, 4001, 1),
        Make(kWriteSingleCoil, 0, 1, {0xFF00}),
        Make(kWriteSingleRegister, 0, 1, {1})}) {
    const Reply reply = Do(r);
    EXPECT_EQ(reply.exception, 4) << int(r.function) << " at " << r.address;
    EXPECT_TRUE(reply.values.empty());
    EXPECT_FALSE(reply.error.empty());
  }
  one.gone = false;
  // Busy: what needs an exchange answers 6, nothing done; what is
  // sampled still answers.
  one.busy = true;
  for (const Request& r :
       {Make(kReadCoils, 0, 8), Make(kReadHoldingRegisters, 0, 1),
        Make(kReadHoldingRegisters, 4001, 1),
        Make(kWriteSingleCoil, 0, 1, {0xFF00}),
        Make(kWriteMultipleRegisters, 0, 2, {1, 2})}) {
    const Reply reply = Do(r);
    EXPECT_EQ(reply.exception, 6) << int(r.function) << " at " << r.address;
    EXPECT_FALSE(reply.error.empty());
  }
  // Covers both loops: neither a gone nor a busy device carried out a write.
  EXPECT_EQ(one.With([](FakeState& s) { return s.writes; }), 0);
  EXPECT_EQ(Do(Make(kReadInputRegisters, 0, 1)).exception, 0);
  one.busy = false;
  one.gone = true;
  // The status tells why, and the other unit still answers.
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3000, 1)).values,
            (std::vector<std::uint16_t>{3}));
  // Unit 7 has its own switches, so the loss of unit 1 does not touch it.
  EXPECT_EQ(Do(Make(kReadInputRegisters, 0, 1, {}, 7)).values,
            (std::vector<std::uint16_t>{1000}));
}

// Alarm i: discrete input 100 + i while raised, coil 100 + i while it awaits
// acknowledgement (writing 1 acknowledges), input register 3100 + i its state.
TEST_F(HandlerTest, AlarmsRaisedAwaitingAcknowledgementAndTheirStates) {
  using S = service::AlarmState;
  one.alarms = {S::kNormal, S::kActive, S::kAcknowledged, S::kCleared,
                S::kUnknown};
  using W = std::vector<std::uint16_t>;
  // Active and acknowledged alarms count as raised; cleared and unknown ones do not. The sixth
  // input has no alarm behind it and reads 0 instead of causing an exception.
  EXPECT_EQ(Do(Make(kReadDiscreteInputs, 100, 6)).values,
            (W{0, 1, 1, 0, 0, 0}));
  // Active and cleared alarms await acknowledgement, so a cleared one reads 0 as an input but 1 as
  // a coil.
  EXPECT_EQ(Do(Make(kReadCoils, 100, 6)).values, (W{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3100, 6)).values,
            (W{0, 1, 2, 3, 4, kNoAlarm}));
  // Register 3355 is alarm 255, the last one in the region. It answers kNoAlarm, while the next
  // register is outside and gives exception 2.
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3355, 1)).values, (W{kNoAlarm}));
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3356, 1)).exception, 2);
  EXPECT_EQ(Do(Make(kReadDiscreteInputs, 99, 2)).exception, 2);

  // One coil, then several: 1 acknowledges, 0 and no such alarm do nothing.
  EXPECT_EQ(Do(Make(kWriteSingleCoil, 101, 1, {0xFF00})).exception, 0);
  // Coils 102 to 106: alarm 2 is already acknowledged and stays so, alarm 3 gets a 0 and stays
  // cleared, the unknown alarm 4 does not change, and 105 and 106 have no alarm, which is no
  // error.
  EXPECT_EQ(Do(Make(kWriteMultipleCoils, 102, 5, {1, 0, 1, 1, 1})).exception,
            0);
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3100, 5)).values, (W{0, 2, 2, 3, 4}));
  // Acknowledging a cleared alarm returns it to normal, so its state goes from 3 to 0 and no coil
  // is left at 1.
  EXPECT_EQ(Do(Make(kWriteSingleCoil, 103, 1, {0xFF00})).exception, 0);
  EXPECT_EQ(Do(Make(kReadCoils, 100, 5)).values, (W{0, 0, 0, 0, 0}));
  EXPECT_EQ(Do(Make(kReadInputRegisters, 3103, 1)).values, (W{0}));
  // Acknowledgements change alarm states and are not counted as writes to the device.
  EXPECT_EQ(one.With([](FakeState& s) { return s.writes; }), 0);
}

// The coil writes answer 1, as if the function did not exist. The register writes answer 2,
// because their functions must still work for the window base at 4000. A write of the base
// together with a word behind it is refused as a whole.
TEST(HandlerReadOnly, EveryWriteRefusedButTheWindowBase) {
  FakeDevice d;
  Handler handler({{1, &d}}, true);
  Session s;
  EXPECT_EQ(handler.Handle(Make(kWriteSingleCoil, 0, 1, {0xFF00}), s).exception,
            1);
  EXPECT_EQ(
      handler.Handle(Make(kWriteMultipleCoils, 0, 2, {1, 1}), s).exception, 1);
  EXPECT_EQ(handler.Handle(Make(kWriteSingleRegister, 0, 1, {1}), s).exception,
            2);
  EXPECT_EQ(
      handler.Handle(Make(kWriteMultipleRegisters, 4001, 1, {1}), s).exception,
      2);
  EXPECT_EQ(handler.Handle(Make(kWriteMultipleRegisters, 4000, 2, {9, 1}), s)
                .exception,
            2);
  EXPECT_EQ(
      handler.Handle(Make(kWriteSingleRegister, 4000, 1, {9}), s).exception, 0);
  // Reading word 9 shows that the base written in read-only mode took effect.
  EXPECT_EQ(handler.Handle(Make(kReadHoldingRegisters, 4001, 1), s).values,
            (std::vector<std::uint16_t>{9 ^ 0x5A5A}));
  EXPECT_EQ(d.With([](FakeState& st) { return st.writes; }), 0);
}

}  // namespace
}  // namespace tavix::modbus
