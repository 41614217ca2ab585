/*
 * Turns one parsed Modbus request into a reply of values or an exception code. Handle finds the
 * device by unit id, checks function, count and address, then passes the request to Eeprom, Read
 * or Write, which call the Device and turn its answers into bits or register words. What changes
 * between requests is the caller's Session with its EEPROM base; the handler's own members stay as
 * built. The code relies on a write request carrying one value for each coil or register it
 * counts.
 */
#include "modbus/handler.h"

#include <modbus/modbus.h>

#include <cstring>

namespace tavix::modbus {
namespace {

struct FunctionInfo {
  Table table;
  bool write;
  int mostCount;  // the protocol's bound on the count
};

// Gives the table, the direction and the largest count of a function code, the bounds of the
// multiple functions being libmodbus's constants. For a code that is not served it returns false
// and leaves *f as it was.
bool Describe(std::uint8_t function, FunctionInfo* f) {
  switch (function) {
    case kReadCoils:
      *f = {Table::kCoils, false, MODBUS_MAX_READ_BITS};
      return true;
    case kReadDiscreteInputs:
      *f = {Table::kDiscreteInputs, false, MODBUS_MAX_READ_BITS};
      return true;
    case kReadHoldingRegisters:
      *f = {Table::kHoldingRegisters, false, MODBUS_MAX_READ_REGISTERS};
      return true;
    case kReadInputRegisters:
      *f = {Table::kInputRegisters, false, MODBUS_MAX_READ_REGISTERS};
      return true;
    case kWriteSingleCoil:
      *f = {Table::kCoils, true, 1};
      return true;
    case kWriteSingleRegister:
      *f = {Table::kHoldingRegisters, true, 1};
      return true;
    case kWriteMultipleCoils:
      *f = {Table::kCoils, true, MODBUS_MAX_WRITE_BITS};
      return true;
    case kWriteMultipleRegisters:
      *f = {Table::kHoldingRegisters, true, MODBUS_MAX_WRITE_REGISTERS};
      return true;
    default:
      return false;
  }
}

Reply Refuse(std::uint8_t exception) {
  Reply r;
  r.exception = exception;
  return r;
}

// Why there is no answer: busy (6) when nothing was done and a retry may
// do it, else a failure of the device (4).
template <class T>
Reply Failure(const Answer<T>& a) {
  Reply r;
  r.exception = a.busy ? kServerDeviceBusy : kServerDeviceFailure;
  r.error = a.error;
  return r;
}

// The 16-bit words of a float, high word first or low word first.
void PutFloat(float f, bool lowFirst, std::vector<std::uint16_t>& out) {
  // Copying the bytes is the defined way to get at a float's bits. 1.0f is 0x3F800000: high word
  // first gives 0x3F80, 0x0000, low word first the reverse.
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  const auto high = static_cast<std::uint16_t>(bits >> 16);
  const auto low = static_cast<std::uint16_t>(bits & 0xFFFF);
  out.push_back(lowFirst ? low : high);
  out.push_back(lowFirst ? high : low);
}

// Writes the low 32 bits, high word first, so a counter starts again from 0 after 4294967295.
// 65538 gives the words 1 and 2.
void PutCounter(std::uint64_t n, std::vector<std::uint16_t>& out) {
  out.push_back(static_cast<std::uint16_t>((n >> 16) & 0xFFFF));
  out.push_back(static_cast<std::uint16_t>(n & 0xFFFF));
}

// The order and number of words must match StatusWord: Read cuts its answer out of this vector by
// offset, and the status region's length comes from StatusWord::kCount. The id and info word read
// 0 until the device is identified.
std::vector<std::uint16_t> StatusRegisters(const DeviceStatus& s) {
  std::vector<std::uint16_t> w;
  w.push_back(static_cast<std::uint16_t>(s.link));
  w.push_back(s.identified ? 1 : 0);
  w.push_back(s.identified ? s.deviceId : 0);
  w.push_back(s.identified ? s.infoWord : 0);
  PutCounter(s.sweeps, w);
  PutCounter(s.exchanges, w);
  PutCounter(s.failed, w);
  PutCounter(s.refused, w);
  PutCounter(s.opens, w);
  return w;
}

// The EEPROM's holding registers, the base and the window after it, taken
// as one span: a request from the base on moves the window first, so one
// write (function 16) can move it and write through it.
bool InEepromSpan(const RegionInfo& base, const RegionInfo& window,
                  std::uint32_t first, std::uint32_t count) {
  return first >= base.first && first + count - 1 <= window.last;
}

// Handle and Eeprom ask for the EEPROM's base and window, which the map holds, so the fallback to
// the first region is not reached by them.
const RegionInfo& Named(Region region) {
  for (const RegionInfo& r : RegisterMap()) {
    if (r.region == region) return r;
  }
  return RegisterMap().front();
}

}  // namespace

// The units hold plain pointers: the devices belong to the caller and must outlive the handler.
Handler::Handler(std::vector<Unit> units, bool readOnly)
    : units_(std::move(units)), readOnly_(readOnly) {}

// With a duplicate id the first unit in the list answers.
Device* Handler::Find(std::uint8_t unit) const {
  for (const Unit& u : units_) {
    if (u.id == unit) return u.device;
  }
  return nullptr;
}

// The order of the checks decides which exception a request with several faults gets: unit (0x0B),
// function (1), count or coil value (3), then address (2).
Reply Handler::Handle(const Request& r, Session& session) const {
  Device* device = Find(r.unit);
  if (device == nullptr) return Refuse(kGatewayTargetFailed);
  FunctionInfo f{};
  if (!Describe(r.function, &f)) return Refuse(kIllegalFunction);
  // Read-only: no coil is writable at all (1); of the holding registers
  // only the EEPROM window's base, which writes nothing to the device (2).
  const bool coilWrite = f.write && f.table == Table::kCoils;
  if (readOnly_ && coilWrite) return Refuse(kIllegalFunction);
  // This must come before the address checks: they compute first + count - 1, which a count of 0
  // would turn into the address before the first.
  if (r.count < 1 || r.count > f.mostCount) return Refuse(kIllegalDataValue);
  // A single coil is written as 0xFF00 for on and 0 for off; other values are refused before a
  // device is touched.
  if (r.function == kWriteSingleCoil && r.values[0] != 0xFF00 &&
      r.values[0] != 0) {
    return Refuse(kIllegalDataValue);
  }
  const RegionInfo& base = Named(Region::kEepromBase);
  const RegionInfo& window = Named(Region::kEepromWindow);
  // Tried before FindRegion, which wants a request inside one region and would refuse one that
  // covers both the base and the window.
  if (f.table == base.table && InEepromSpan(base, window, r.address, r.count)) {
    // Read-only leaves the base alone writable.
    if (f.write && readOnly_ && (r.address != base.first || r.count != 1)) {
      return Refuse(kIllegalDataAddress);
    }
    return Eeprom(*device, r, session, f.write);
  }
  const RegionInfo* region = FindRegion(f.table, r.address, r.count);
  if (region == nullptr) return Refuse(kIllegalDataAddress);
  if (!f.write) return Read(*device, *region, r);
  // Coil writes in read-only mode were refused above with 1, and a lone write of the EEPROM base
  // was handled above, so what read-only stops here is the other holding registers.
  if (!region->writable || readOnly_) return Refuse(kIllegalDataAddress);
  return Write(*device, *region, r);
}

// Writing 512, 7, 8 from address 4000 sets the base to 512, then writes 7 to EEPROM word 512 and 8
// to word 513. A request for the base alone makes no device call, as no address is left for the
// loop.
Reply Handler::Eeprom(Device& d, const Request& r, Session& session,
                      bool write) const {
  const RegionInfo& window = Named(Region::kEepromWindow);
  Reply out;
  std::uint32_t base = session.eepromBase;
  std::uint32_t address = r.address;
  std::size_t i = 0;  // the request's value for `address`
  if (address < window.first) {
    if (write) {
      base = r.values[0];
    } else {
      out.values.push_back(static_cast<std::uint16_t>(base));
    }
    // Past the base register, both the address and the value index move on, so that values[i]
    // stays the value for address.
    ++address;
    ++i;
  }
  // 32-bit arithmetic keeps the sum below from wrapping. With base 65535, two words from 4001
  // would reach 65535 + 1 = 65536, so the request is refused.
  const std::uint32_t end = std::uint32_t{r.address} + r.count;
  // Words past the last (65535) are outside the map: nothing is done.
  if (address < end && base + (end - 1 - window.first) > 0xFFFF) {
    return Refuse(kIllegalDataAddress);
  }
  // Stored after the range check, so a refused request leaves the old base; stored before the
  // exchanges, so a device failure leaves the new one.
  session.eepromBase = static_cast<std::uint16_t>(base);
  for (; address < end; ++address, ++i) {
    const auto word = static_cast<int>(base + (address - window.first));
    const Word w =
        write ? d.EepromWrite(word, r.values[i]) : d.EepromRead(word);
    // A failure ends the request here. Words already written stay written, and values already read
    // are dropped.
    if (!w.value) return Failure(w);
    if (!write) out.values.push_back(*w.value);
  }
  return out;
}

// Expects a request that lies wholly inside the region, as FindRegion ensures; the offsets below
// are not checked again.
Reply Handler::Read(Device& d, const RegionInfo& region,
                    const Request& r) const {
  Reply out;
  auto& v = out.values;
  const std::uint32_t first = r.address;
  const std::uint32_t end = first + r.count;
  // The address itself is the bit number, which holds because both digital regions start at
  // address 0.
  auto bits = [&](const Word& w) {
    if (!w.value) return false;
    for (std::uint32_t a = first; a < end; ++a)
      v.push_back((*w.value >> a) & 1);
    return true;
  };
  switch (region.region) {
    case Region::kDigitalOutputs: {
      const Word w = d.DigitalOutputs();
      return bits(w) ? out : Failure(w);
    }
    case Region::kDigitalInputs: {
      const Word w = d.DigitalInputs();
      return bits(w) ? out : Failure(w);
    }
    case Region::kAnalogCodes: {
      const Words w =
          d.AnalogCodes(static_cast<int>(first - region.first), r.count);
      if (!w.value) return Failure(w);
      v = *w.value;
      return out;
    }
    case Region::kAnalogOutputs:
      // One exchange for each channel, so a long read takes as many; the first failure discards
      // the values gathered so far.
      for (std::uint32_t a = first; a < end; ++a) {
        const Word w = d.AnalogOutput(static_cast<int>(a - region.first));
        if (!w.value) return Failure(w);
        v.push_back(*w.value);
      }
      return out;
    case Region::kAnalogValues:
    case Region::kAnalogValuesLowFirst: {
      // Whole floats from the channel of the first address on, then the
      // words asked for.
      const std::uint32_t offset = (first - region.first) % 2;
      const auto channel = static_cast<int>((first - region.first) / 2);
      const auto channels = static_cast<int>((offset + r.count + 1) / 2);
      const auto values = d.AnalogValues(channel, channels);
      if (!values.value) return Failure(values);
      const bool lowFirst = region.region == Region::kAnalogValuesLowFirst;
      for (float f : *values.value) PutFloat(f, lowFirst, v);
      v.erase(v.begin(), v.begin() + offset);
      v.resize(r.count);
      return out;
    }
    case Region::kAlarmRaised:
    case Region::kAlarmAck:
    case Region::kAlarmStates: {
      using service::AlarmState;
      const std::vector<AlarmState> states = d.AlarmStates();
      for (std::uint32_t a = first; a < end; ++a) {
        const std::size_t i = a - region.first;
        const bool known = i < states.size();
        // An address beyond the file's alarms counts as normal, so its bits read 0; the state
        // register tells it apart with kNoAlarm.
        const AlarmState s = known ? states[i] : AlarmState::kNormal;
        if (region.region == Region::kAlarmStates) {
          v.push_back(known ? static_cast<std::uint16_t>(s) : kNoAlarm);
        } else if (region.region == Region::kAlarmRaised) {
          v.push_back(s == AlarmState::kActive ||
                      s == AlarmState::kAcknowledged);
        } else {
          // Not the same set as raised: a cleared alarm still awaits acknowledgement though it is
          // no longer raised, and an acknowledged one is raised but awaits nothing.
          v.push_back(s == AlarmState::kActive || s == AlarmState::kCleared);
        }
      }
      return out;
    }
    case Region::kStatus: {
      // All words are taken from one Status() call, so both halves of a counter belong to the same
      // value.
      const auto all = StatusRegisters(d.Status());
      v.assign(all.begin() + (first - region.first),
               all.begin() + (end - region.first));
      return out;
    }
    default:  // the EEPROM's registers: Eeprom()
      break;
  }
  return Refuse(kIllegalDataAddress);
}

Reply Handler::Write(Device& d, const RegionInfo& region,
                     const Request& r) const {
  const std::uint32_t first = r.address;
  switch (region.region) {
    case Region::kDigitalOutputs: {
      std::uint8_t mask = 0;
      std::uint8_t bits = 0;
      for (std::uint32_t i = 0; i < r.count; ++i) {
        // The region ends at address 7, so the shift fits the byte. Function 15 from address 2
        // with 1, 0, 1 gives mask 0x1C and bits 0x14.
        const auto bit = static_cast<std::uint8_t>(1u << (first + i));
        mask |= bit;
        const bool on = r.function == kWriteSingleCoil ? r.values[0] == 0xFF00
                                                       : r.values[i] != 0;
        if (on) bits |= bit;
      }
      // The coils go to the device in one call, with the mask naming which of them the request
      // covers.
      const Word w = d.SetDigitalOutputs(mask, bits);
      return w.value ? Reply{} : Failure(w);
    }
    case Region::kAnalogOutputs:
      // One Tavix_DA per channel, in address order; a failure stops there
      // (the channels before it are written).
      for (std::uint32_t i = 0; i < r.count; ++i) {
        const Word w = d.SetAnalogOutput(
            static_cast<int>(first + i - region.first), r.values[i]);
        if (!w.value) return Failure(w);
      }
      return {};
    case Region::kAlarmAck:
      // Each coil written 1 acknowledges its alarm; 0, or no such alarm,
      // does nothing.
      for (std::uint32_t i = 0; i < r.count; ++i) {
        // Function 5 carries its 0xFF00 or 0 as the value, while function 15 has one entry per
        // coil.
        const bool on = r.function == kWriteSingleCoil ? r.values[0] == 0xFF00
                                                       : r.values[i] != 0;
        if (on) d.AcknowledgeAlarm(static_cast<int>(first + i - region.first));
      }
      return {};
    default:
      return Refuse(kIllegalDataAddress);
  }
}

}  // namespace tavix::modbus
