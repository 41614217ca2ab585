/*
 * Builds command and reply frames and turns codes and bytes into text; either frame ends in a Sum
 * over all bytes before it, so the checksum goes in last.
 */
#include "sim/wire.h"

#include <cstdio>
#include <stdexcept>

namespace tavix::sim {

const char* CommandName(std::uint8_t c) {
  switch (c) {
    case code::kAD:
      return "AD";
    case code::kCAL:
      return "CAL";
    case code::kRDA:
      return "RDA";
    case code::kDA:
      return "DA";
    case code::kDA_Data:
      return "DA_Data";
    case code::kDA_Update:
      return "DA_Update";
    case code::kDI:
      return "DI";
    case code::kDO:
      return "DO";
    case code::kRDO:
      return "RDO";
    case code::kEEP_RD:
      return "EEP_RD";
    case code::kEEP_WR:
      return "EEP_WR";
    case code::kInfo:
      return "Info";
    default:
      return "?";
  }
}

CommandFrame MakeCommand(std::uint8_t c, std::uint8_t b0, std::uint8_t b1,
                         std::uint8_t b2, std::uint8_t b3) {
  CommandFrame f{kStart0, kStart1, c, b0, b1, b2, b3, 0};
  // Sum keeps the low byte: 55 AA 21 3C 00 00 00 adds up to 0x15C, so f[7] is 0x5C.
  f[7] = Sum(f.data(), 7);
  return f;
}

Bytes ReplyFrame(const Bytes& data) {
  if (data.size() > 4) throw std::invalid_argument("reply of over 4 bytes");
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // The length byte is summed too: data 34 12 gives 02 34 12 48, and empty data gives 00 00.
  out.push_back(Sum(out.data(), out.size()));
  return out;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    // Separators go between bytes only, so there is no trailing space.
    if (i > 0) out += ' ';
    out += two;
  }
  return out;
}

}  // namespace tavix::sim
