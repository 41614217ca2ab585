// A Modbus TCP request as the server received it (MBAP header, unit id,
// function code, data), checked and taken apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::modbus {

// The function codes the server knows.
enum Function : std::uint8_t {
  kReadCoils = 1,
  kReadDiscreteInputs = 2,
  kReadHoldingRegisters = 3,
  kReadInputRegisters = 4,
  kWriteSingleCoil = 5,
  kWriteSingleRegister = 6,
  kWriteMultipleCoils = 15,
  kWriteMultipleRegisters = 16,
};

struct Request {
  std::uint8_t unit = 0;
  std::uint8_t function = 0;
  std::uint16_t address = 0;
  std::uint16_t count = 0;  // 1 for the single writes
  // Writes: the registers' values, or one 0/1 per coil; for function 5 the
  // value field as sent (0xFF00 on, 0x0000 off, anything else invalid).
  std::vector<std::uint16_t> values;
};

enum class Framing {
  kOk,
  // A function code the server does not know, in a frame as long as its
  // length field says: answered with exception 1.
  kUnknownFunction,
  // Wrong protocol id, a length field that does not match the frame, a
  // byte count that does not match the count: the connection is closed.
  kMalformed,
};

struct Parsed {
  Framing framing = Framing::kMalformed;
  Request request;
  std::string why;  // for kMalformed
};

// The MBAP header: transaction id, protocol id, length, unit id.
constexpr std::size_t kHeaderLength = 7;

// Takes apart `length` bytes of one frame.
Parsed ParseRequest(const std::uint8_t* frame, std::size_t length);

}  // namespace tavix::modbus
