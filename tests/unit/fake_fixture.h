// Every unit test starts on a fresh scripted fake.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_serial.h"
#include "shared/frame.h"

namespace tavix::testing {

class FakeTest : public ::testing::Test {
 protected:
  FakeTest() : fake(fake::Serial()) { fake.Reset(); }
  ~FakeTest() override { fake.Reset(); }
  fake::FakeSerial& fake;
};

// The bytes of every Write call, in order.
inline std::vector<std::vector<std::uint8_t>> Written(
    const fake::FakeSerial& f) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& c : f.CallsOf(fake::Op::Write)) out.push_back(c.bytes);
  return out;
}

// The command frame of `code` and `block`, built by the library's own frame
// builder (checked byte for byte in the exchange tests): it spares a table
// of device cases its checksums.
inline std::vector<std::uint8_t> FrameOf(Command code, DataBlock block) {
  const auto frame = CommandFrame(static_cast<std::uint8_t>(code), block);
  return {frame.begin(), frame.end()};
}

}  // namespace tavix::testing
