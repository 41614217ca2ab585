// What a Modbus client finds at which address: one table, from which the
// server answers and docs/modbus.md and examples/modbus_map.csv are written
// (a test compares them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::modbus {

// The four tables of the Modbus data model.
enum class Table {
  kCoils,
  kDiscreteInputs,
  kInputRegisters,
  kHoldingRegisters
};

// What a stretch of addresses holds.
enum class Region {
  kDigitalOutputs,  // coils: one bit per output, the device's read-back
  kDigitalInputs,   // discrete inputs
  kAnalogCodes,     // input registers: input code per channel
  kAnalogValues,    // input registers: float32 per channel, two words each
  kAnalogValuesLowFirst,  // the same floats, low word first
  kStatus,                // input registers: the device's status (StatusWord)
  kAnalogOutputs,         // holding registers: output value per channel
  kEepromBase,            // holding register: the EEPROM window's first word
  kEepromWindow,          // holding registers: EEPROM words base, base + 1, ...
  kAlarmRaised,           // discrete inputs: 1 while alarm i is raised
  kAlarmAck,              // coils: 1 while alarm i awaits acknowledgement;
                          // writing 1 acknowledges it
  kAlarmStates,           // input registers: alarm i's state (AlarmState)
};

// Alarms beyond this many in the channel file have no addresses.
inline constexpr int kAlarmAddresses = 256;
// An alarm state register of no alarm of the file.
inline constexpr std::uint16_t kNoAlarm = 0xFFFF;

struct RegionInfo {
  Region region;
  Table table;
  std::uint16_t first;
  std::uint16_t last;  // inclusive
  bool writable;
  const char* name;  // in the CSV: "analog_values"
  const char* type;  // "bit", "uint16", "float32"
  std::string what;  // one sentence for people
};

// Every region, in table and address order.
const std::vector<RegionInfo>& RegisterMap();

// The region that holds every address of [first, first + count), or null
// when the span leaves the map or crosses from one region into another.
const RegionInfo* FindRegion(Table table, std::uint32_t first,
                             std::uint32_t count);

// The status registers, one after the other from the kStatus region's first
// address.
enum class StatusWord {
  kLink,        // 0 opening, 1 up, 2 no reply, 3 gone, 4 stopped
  kIdentified,  // 1 when the device id and info word below are the device's
  kDeviceId,
  kInfoWord,
  kSweepsHigh,  // counters: 32 bits each, high word first, counting modulo
  kSweepsLow,   // 2^32 since the server started
  kExchangesHigh,
  kExchangesLow,
  kFailedHigh,
  kFailedLow,
  kRefusedHigh,
  kRefusedLow,
  kOpensHigh,
  kOpensLow,
  kCount,
};

struct StatusWordInfo {
  StatusWord word;
  const char* name;
  const char* what;
};

// Every status word, in address order (the two words of a counter as one
// entry, at its high word).
const std::vector<StatusWordInfo>& StatusWords();

// The register map as CSV (examples/modbus_map.csv) and as the Markdown
// table of docs/modbus.md.
std::string MapCsv();
std::string MapMarkdown();

// "coils", "discrete inputs", ...
const char* TableName(Table table);
// The function codes that read and write a table: "1", "5 15".
const char* ReadFunctions(Table table);
const char* WriteFunctions(Table table);

}  // namespace tavix::modbus
