// The answer to one request: which device (by unit id), which region of
// the register map, what the device says. Knows nothing of sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modbus/device.h"
#include "modbus/register_map.h"
#include "modbus/request.h"

namespace tavix::modbus {

// Modbus exception codes the server answers with.
enum Exception : std::uint8_t {
  kNoException = 0,
  kIllegalFunction = 1,
  kIllegalDataAddress = 2,
  kIllegalDataValue = 3,
  kServerDeviceFailure = 4,
  kServerDeviceBusy = 6,
  kGatewayTargetFailed = 0x0B,
};

// What one connection remembers between its requests.
struct Session {
  std::uint16_t eepromBase = 0;
};

struct Reply {
  std::uint8_t exception = kNoException;
  // A read's values: one per coil or input (0/1), or per register.
  std::vector<std::uint16_t> values;
  std::string error;  // why exception 4 or 6 was answered, for the log
};

struct Unit {
  std::uint8_t id;
  Device* device;
};

class Handler {
 public:
  Handler(std::vector<Unit> units, bool readOnly);
  Reply Handle(const Request& request, Session& session) const;

 private:
  Device* Find(std::uint8_t unit) const;
  Reply Read(Device& d, const RegionInfo& region, const Request& r) const;
  Reply Write(Device& d, const RegionInfo& region, const Request& r) const;
  // The EEPROM window's base and words (register_map.h).
  Reply Eeprom(Device& d, const Request& r, Session& session, bool write) const;

  std::vector<Unit> units_;
  bool readOnly_;
};

}  // namespace tavix::modbus
