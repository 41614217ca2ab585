// The wire format: the 8-byte command frame, the reply frame of at most 6
// bytes, and the device's command codes.
#pragma once

#include <array>
#include <cstdint>

namespace tavix {

constexpr std::uint8_t kStartByte0 = 0x55;
constexpr std::uint8_t kStartByte1 = 0xAA;
constexpr int kCommandFrameSize = 8;
constexpr int kReplyFrameSize = 6;  // length byte, up to 4 data bytes, checksum
constexpr int kMaxReplyData = 4;
constexpr std::uint8_t kRefusal = 0xFF;  // in the length byte

// The 4 bytes that carry a command's parameters out and the reply's data
// bytes back.
using DataBlock = std::array<std::uint8_t, 4>;

enum class Command : std::uint8_t {
  AD = 0x01,
  CAL = 0x09,
  RDA = 0x0F,
  DA = 0x10,
  DA_Data = 0x18,
  DA_Update = 0x1F,
  DI = 0x20,
  DO = 0x21,
  RDO = 0x24,
  EEP_RD = 0xF0,
  EEP_WR = 0xF1,
  Info = 0xF7,
};

// Sum of the bytes, each 0 to 255, modulo 256.
constexpr std::uint8_t Checksum(const std::uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

constexpr std::array<std::uint8_t, kCommandFrameSize> CommandFrame(
    std::uint8_t code, const DataBlock& block) {
  std::array<std::uint8_t, kCommandFrameSize> frame{
      kStartByte0, kStartByte1, code,     block[0],
      block[1],    block[2],    block[3], 0};
  frame[7] = Checksum(frame.data(), 7);
  return frame;
}

}  // namespace tavix
