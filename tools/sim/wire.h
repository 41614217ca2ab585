// The device's view of the wire: command frames in, reply frames out. Kept
// apart from the library's own definitions so that the simulated device
// checks the library instead of sharing its mistakes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::sim {

using Bytes = std::vector<std::uint8_t>;
using CommandFrame = std::array<std::uint8_t, 8>;

constexpr std::uint8_t kStart0 = 0x55;
constexpr std::uint8_t kStart1 = 0xAA;
constexpr std::uint8_t kRefusal = 0xFF;

// Command codes the device understands.
namespace code {
constexpr std::uint8_t kAD = 0x01;
constexpr std::uint8_t kCAL = 0x09;
constexpr std::uint8_t kRDA = 0x0F;
constexpr std::uint8_t kDA = 0x10;
constexpr std::uint8_t kDA_Data = 0x18;
constexpr std::uint8_t kDA_Update = 0x1F;
constexpr std::uint8_t kDI = 0x20;
constexpr std::uint8_t kDO = 0x21;
constexpr std::uint8_t kRDO = 0x24;
constexpr std::uint8_t kEEP_RD = 0xF0;
constexpr std::uint8_t kEEP_WR = 0xF1;
constexpr std::uint8_t kInfo = 0xF7;
}  // namespace code

// The command's short name, or "?" for a code the device does not know.
const char* CommandName(std::uint8_t code);

constexpr std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

// A command frame as the host builds it (for tests and tools).
CommandFrame MakeCommand(std::uint8_t code, std::uint8_t b0 = 0,
                         std::uint8_t b1 = 0, std::uint8_t b2 = 0,
                         std::uint8_t b3 = 0);

// Length byte, the data bytes (at most 4), checksum.
Bytes ReplyFrame(const Bytes& data);

inline Bytes Refusal() { return {kRefusal}; }

// "55 AA F7 ..." for the frame log.
std::string Hex(const std::uint8_t* bytes, std::size_t count);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

}  // namespace tavix::sim
