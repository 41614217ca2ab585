// Every unit test starts on a fresh scripted fake.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_serial.h"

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

}  // namespace tavix::testing
