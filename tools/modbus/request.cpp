/*
 * Turns the raw bytes of one Modbus TCP frame into a Request, or says why it cannot. ParseRequest
 * checks from the outside in: the header's fixed fields, the length, the function code, then the
 * fields of that function, and it leaves at the first check that fails. A count out of bounds or
 * an odd coil value is no framing error: it passes on as kOk for the caller to answer.
 */
#include "modbus/request.h"

#include <modbus/modbus.h>

namespace tavix::modbus {
namespace {

std::uint16_t Word16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool Known(std::uint8_t function) {
  switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleCoil:
    case kWriteSingleRegister:
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
      return true;
    default:
      return false;
  }
}

// A new Parsed already has framing kMalformed, so only the reason is filled in; its request stays
// at the defaults.
Parsed Malformed(std::string why) {
  Parsed p;
  p.why = std::move(why);
  return p;
}

}  // namespace

Parsed ParseRequest(const std::uint8_t* frame, std::size_t length) {
  if (length < kHeaderLength + 1)
    return Malformed("a frame shorter than 8 bytes");
  if (Word16(frame + 2) != 0) {
    return Malformed("protocol id " + std::to_string(Word16(frame + 2)) +
                     ", not 0 (Modbus)");
  }
  // The MBAP length counts the unit id and the PDU.
  const std::size_t declared = 6 + std::size_t{Word16(frame + 4)};
  Parsed p;
  Request& r = p.request;
  r.unit = frame[6];
  r.function = frame[7];
  if (declared != length) {
    return Malformed("the length field says " + std::to_string(declared) +
                     " bytes, the frame has " + std::to_string(length));
  }
  // Returns with only unit and function set: address and count stay 0, as the layout behind an
  // unknown code is not known.
  if (!Known(r.function)) {
    p.framing = Framing::kUnknownFunction;
    return p;
  }
  const std::uint8_t* pdu = frame + kHeaderLength;  // function code first
  if (length < kHeaderLength + 5) return Malformed("a request cut short");
  r.address = Word16(pdu + 1);
  switch (r.function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      r.count = Word16(pdu + 3);
      break;
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      r.count = 1;
      r.values.push_back(Word16(pdu + 3));
      break;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters: {
      r.count = Word16(pdu + 3);
      const bool coils = r.function == kWriteMultipleCoils;
      const int most =
          coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
      // A count out of the protocol's bounds is answered (exception 3)
      // rather than measured against the byte count.
      if (r.count < 1 || r.count > most) break;
      const std::size_t bytes = pdu[5];
      // Coils are packed eight to a byte: 10 coils need (10 + 7) / 8 = 2 bytes, 10 registers need
      // 20.
      const std::size_t wanted = coils ? (r.count + 7u) / 8u : r.count * 2u;
      if (bytes != wanted || length != kHeaderLength + 6 + bytes) {
        return Malformed("byte count " + std::to_string(bytes) + " for " +
                         std::to_string(r.count) +
                         (coils ? " coils" : " registers"));
      }
      const std::uint8_t* data = pdu + 6;
      for (std::size_t i = 0; i < r.count; ++i) {
        // The first coil is the lowest bit of the first byte, so i = 9 is bit 1 of data[1].
        r.values.push_back(
            coils ? static_cast<std::uint16_t>((data[i / 8] >> (i % 8)) & 1)
                  : Word16(data + 2 * i));
      }
      break;
    }
    default:
      break;
  }
  // A multiple write whose count is out of bounds ends here too, with `values` empty, so the count
  // must be looked at before the values.
  p.framing = Framing::kOk;
  return p;
}

}  // namespace tavix::modbus
