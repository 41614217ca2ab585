// Frames as a hostile client may send them: taken apart, answered, and
// the answer always one the protocol allows.
#include <gtest/gtest.h>

#include <random>

#include "modbus/handler.h"
#include "modbus/request.h"
#include "modbus/tests/fake_device.h"

namespace tavix::modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(std::uint8_t function, std::vector<std::uint8_t> data,
            std::uint8_t unit = 1) {
  Bytes f = {0, 7, 0, 0, 0, 0, unit, function};
  for (std::uint8_t b : data) f.push_back(b);
  const std::size_t length = f.size() - 6;
  f[4] = static_cast<std::uint8_t>(length >> 8);
  f[5] = static_cast<std::uint8_t>(length & 0xFF);
  return f;
}

TEST(FrameTest, TakesApartEveryFunction) {
  struct Case {
    Bytes frame;
    std::uint8_t function;
    std::uint16_t address, count;
    std::vector<std::uint16_t> values;
  };
  const Case cases[] = {
      {Frame(1, {0, 2, 0, 5}), 1, 2, 5, {}},
      {Frame(2, {0, 0, 0, 16}), 2, 0, 16, {}},
      {Frame(3, {0x0F, 0xA1, 0, 125}), 3, 4001, 125, {}},
      {Frame(4, {0x03, 0xE8, 0, 2}), 4, 1000, 2, {}},
      {Frame(5, {0, 3, 0xFF, 0}), 5, 3, 1, {0xFF00}},
      {Frame(6, {0, 9, 0x12, 0x34}), 6, 9, 1, {0x1234}},
      {Frame(15, {0, 0, 0, 10, 2, 0b10100101, 0b11}),
       15,
       0,
       10,
       {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
      {Frame(16, {0, 1, 0, 2, 4, 0xAB, 0xCD, 0, 1}), 16, 1, 2, {0xABCD, 1}},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseRequest(c.frame.data(), c.frame.size());
    ASSERT_EQ(p.framing, Framing::kOk) << int(c.function) << ": " << p.why;
    EXPECT_EQ(p.request.function, c.function);
    EXPECT_EQ(p.request.unit, 1);
    EXPECT_EQ(p.request.address, c.address);
    EXPECT_EQ(p.request.count, c.count);
    EXPECT_EQ(p.request.values, c.values) << int(c.function);
  }
}

TEST(FrameTest, UnknownFunctionsAreAnsweredWhenWholeAndRefusedWhenCut) {
  const Bytes diagnostics = Frame(8, {0, 0, 0x12, 0x34});
  EXPECT_EQ(ParseRequest(diagnostics.data(), diagnostics.size()).framing,
            Framing::kUnknownFunction);
  // Its header and function code only: the length field says more.
  EXPECT_EQ(ParseRequest(diagnostics.data(), 8).framing, Framing::kMalformed);
}

// Random frames, most of them nonsense: every answer is an exception the
// map names or values of the count asked for.
TEST(FrameTest, RandomFramesGetLawfulAnswers) {
  FakeDevice device;
  const Handler handler({{1, &device}}, false);
  std::mt19937 random(12345);
  auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
  const std::uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 7, 23, 0, 0x80};
  int answered = 0;
  for (int i = 0; i < 20000; ++i) {
    // The four bytes of address and count more often than not.
    Bytes data(random() % 2 ? 4 : random() % 20);
    for (auto& b : data) b = byte();
    if (data.size() >= 4 && random() % 2) {
      data[2] = 0;
      data[3] = static_cast<std::uint8_t>(random() % 20);
    }
    // Addresses near the regions' edges more often than not.
    if (data.size() >= 2 && random() % 2) {
      const std::uint16_t near[] = {0,    7,    15,   255,  1000, 1511,
                                    2000, 2511, 3000, 4000, 4125};
      const std::uint16_t a =
          static_cast<std::uint16_t>(near[random() % std::size(near)] +
                                     static_cast<int>(random() % 5) - 2);
      data[0] = static_cast<std::uint8_t>(a >> 8);
      data[1] = static_cast<std::uint8_t>(a & 0xFF);
    }
    Bytes frame = Frame(functions[random() % 12], data,
                        static_cast<std::uint8_t>(random() % 3));
    if (random() % 4 == 0)
      frame[4 + random() % 2] = byte();  // a length that lies
    const Parsed p = ParseRequest(frame.data(), frame.size());
    if (p.framing != Framing::kOk) continue;
    Session session;
    const Reply r = handler.Handle(p.request, session);
    const std::uint8_t lawful[] = {0, 1, 2, 3, 4, 0x0B};
    EXPECT_NE(std::find(std::begin(lawful), std::end(lawful), r.exception),
              std::end(lawful));
    const bool read = p.request.function <= 4;
    if (r.exception == 0 && read) {
      EXPECT_EQ(r.values.size(), p.request.count);
      ++answered;
    }
  }
  EXPECT_GT(answered, 50);  // the random walk reached the map
}

}  // namespace
}  // namespace tavix::modbus
