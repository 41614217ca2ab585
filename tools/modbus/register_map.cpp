/*
 * Holds the register map as data and answers from it both the server's address checks and the
 * printed tables. RegisterMap and StatusWords build their lists once, at first use, and hand out
 * references to them; FindRegion searches the map for a request's addresses. MapCsv and
 * MapMarkdown write the same rows, which Rows makes from the map with the status region split into
 * its words. A change to a region in Build therefore reaches the lookup and both tables together.
 */
#include "modbus/register_map.h"

#include <sstream>

#include "service/alarm.h"

namespace tavix::modbus {
namespace {

// The regions of one table must not overlap, since FindRegion takes the first that fits. The
// status words share the input registers with the codes from 0, the floats from 1000 and 2000, and
// the alarm states from 3100.
constexpr std::uint16_t kStatusFirst = 3000;
constexpr std::uint16_t kEepromBaseAddress = 4000;
// One read of holding registers fetches at most 125 words: the window is
// as wide as that.
constexpr std::uint16_t kEepromWindowWords = 125;
constexpr std::uint16_t kAlarmFirst = 100;  // coils and discrete inputs
constexpr std::uint16_t kAlarmStatesFirst = 3100;
// Bounds are inclusive, hence the - 1; the three alarm regions get the same width through this.
constexpr auto kAlarmLast = [](std::uint16_t first) {
  return static_cast<std::uint16_t>(first + kAlarmAddresses - 1);
};

// "0 normal, 1 active, ...": the numbers of the states, from the service's
// one table of their names.
std::string StateNumbers() {
  // The loop relies on the states being numbered from 0 without gaps and on kUnknown being the
  // last; a state added after it would be left out of the text.
  std::string text;
  for (int s = 0; s <= static_cast<int>(service::AlarmState::kUnknown); ++s) {
    text += (s ? ", " : "") + std::to_string(s) + " " +
            service::AlarmStateName(static_cast<service::AlarmState>(s));
  }
  return text;
}

// Lists the regions with inclusive first and last addresses. The floats take two registers a
// channel, so 256 channels need 512 addresses: 1000 + 2 * 255 + 1 = 1511 is the last.
std::vector<RegionInfo> Build() {
  const auto statusLast = static_cast<std::uint16_t>(
      kStatusFirst + static_cast<int>(StatusWord::kCount) - 1);
  std::vector<RegionInfo> map = {
      {Region::kDigitalOutputs, Table::kCoils, 0, 7, true, "digital_outputs",
       "bit",
       "digital output 0-7: a read gives the device's read-back, a write "
       "sets those outputs (one Tavix_DO of the new byte)"},
      {Region::kDigitalInputs, Table::kDiscreteInputs, 0, 15, false,
       "digital_inputs", "bit", "digital input 0-15"},
      {Region::kAnalogCodes, Table::kInputRegisters, 0, 255, false,
       "analog_codes", "uint16",
       "input code of analog input channel 0-255 (a channel not sampled is "
       "converted on demand)"},
      {Region::kAnalogValues, Table::kInputRegisters, 1000, 1511, false,
       "analog_values", "float32",
       "channel (address - 1000) / 2 as a 32-bit float, high word first: in "
       "its unit from the channel file, else millivolts at its input range"},
      {Region::kAnalogValuesLowFirst, Table::kInputRegisters, 2000, 2511, false,
       "analog_values_low_first", "float32",
       "channel (address - 2000) / 2 as the same float, low word first"},
      {Region::kStatus, Table::kInputRegisters, kStatusFirst, statusLast, false,
       "status", "uint16",
       "the device's status, one word each (see the status words)"},
      {Region::kAnalogOutputs, Table::kHoldingRegisters, 0, 255, true,
       "analog_outputs", "uint16",
       "analog output channel 0-255: a read gives Tavix_RDA's read-back, a "
       "write is Tavix_DA (setting 0)"},
      {Region::kEepromBase, Table::kHoldingRegisters, kEepromBaseAddress,
       kEepromBaseAddress, true, "eeprom_base", "uint16",
       "the EEPROM word address that the window's first register reaches; "
       "kept per connection, 0 when it opens"},
      {Region::kEepromWindow, Table::kHoldingRegisters, kEepromBaseAddress + 1,
       kEepromBaseAddress + kEepromWindowWords, true, "eeprom_window", "uint16",
       "EEPROM word base + (address - 4001): a read is Tavix_EEP_RD, a "
       "write Tavix_EEP_WR"},
  };
  // The alarms, in the channel file's order (its inputs', then its digital
  // inputs'), after the other regions of their tables.
  map.insert(
      map.begin() + 1,
      {Region::kAlarmAck, Table::kCoils, kAlarmFirst, kAlarmLast(kAlarmFirst),
       true, "alarm_acknowledge", "bit",
       "alarm (address - 100) of the channel file: a read gives 1 while it "
       "awaits acknowledgement (active or cleared), writing 1 acknowledges "
       "it, 0 does nothing"});
  // The insertion above moved the digital inputs to index 2, so index 3 comes right after them.
  // These positions count on the order of the list above: a region added there shifts them.
  map.insert(map.begin() + 3,
             {Region::kAlarmRaised, Table::kDiscreteInputs, kAlarmFirst,
              kAlarmLast(kAlarmFirst), false, "alarm_raised", "bit",
              "alarm (address - 100): 1 while raised (active or "
              "acknowledged)"});
  // With two regions inserted, the status region is at index 7, and the alarm states go after it,
  // ahead of the analog outputs.
  map.insert(map.begin() + 8,
             {Region::kAlarmStates, Table::kInputRegisters, kAlarmStatesFirst,
              kAlarmLast(kAlarmStatesFirst), false, "alarm_states", "uint16",
              "alarm (address - 3100): " + StateNumbers() +
                  "; 65535 where the file has no such alarm"});
  return map;
}

// Entries must stay in the order of StatusWord, because StatusLast takes an entry's width from the
// distance to the next one. A counter is listed once, by its high word.
std::vector<StatusWordInfo> BuildStatus() {
  return {
      {StatusWord::kLink, "link",
       "0 opening, 1 up, 2 not answering, 3 gone (cannot be opened), 4 "
       "stopped"},
      {StatusWord::kIdentified, "identified",
       "1 when the next two words are the device's, 0 before it answered "
       "Tavix_Info"},
      {StatusWord::kDeviceId, "device_id", "device id (Tavix_Info)"},
      {StatusWord::kInfoWord, "info_word", "info word (Tavix_Info)"},
      {StatusWord::kSweepsHigh, "sweeps",
       "sampling sweeps completed (32 bits, high word first)"},
      {StatusWord::kExchangesHigh, "exchanges",
       "exchanges with the device (32 bits)"},
      {StatusWord::kFailedHigh, "failed",
       "exchanges that got no valid reply (32 bits)"},
      {StatusWord::kRefusedHigh, "refused",
       "exchanges the device refused (32 bits)"},
      {StatusWord::kOpensHigh, "opens",
       "times the port was opened, the first included (32 bits)"},
  };
}

std::string Range(std::uint16_t first, std::uint16_t last) {
  return first == last ? std::to_string(first)
                       : std::to_string(first) + "-" + std::to_string(last);
}

// A status word's entry spans two addresses when it is a counter.
std::uint16_t StatusLast(const std::vector<StatusWordInfo>& words,
                         std::size_t i, std::uint16_t first) {
  // The entry ends just before the next one starts, and the last entry ends at kCount. For words
  // numbered 4 and 6 with first 3004, the last address is 3004 + 6 - 4 - 1 = 3005.
  const int next = i + 1 < words.size() ? static_cast<int>(words[i + 1].word)
                                        : static_cast<int>(StatusWord::kCount);
  return static_cast<std::uint16_t>(first + next -
                                    static_cast<int>(words[i].word) - 1);
}

// Text with a comma or a quote is put in quotes, with its own quotes doubled: a "b" becomes "a
// ""b""". Other text goes out unchanged.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Every row of the tables: the regions, the status region as its words.
struct Row {
  Table table;
  std::uint16_t first, last;
  bool writable;
  std::string name, type, what;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const RegionInfo& r : RegisterMap()) {
    if (r.region != Region::kStatus) {
      rows.push_back(
          {r.table, r.first, r.last, r.writable, r.name, r.type, r.what});
      continue;
    }
    // The status region becomes one row per entry, with the entry's own text and a status_ prefix
    // on its name.
    const auto& words = StatusWords();
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto first =
          static_cast<std::uint16_t>(r.first + static_cast<int>(words[i].word));
      const std::uint16_t last = StatusLast(words, i, first);
      // An entry of one address is a plain word; one that spans two is shown as uint32.
      rows.push_back({r.table, first, last, false,
                      std::string("status_") + words[i].name,
                      last == first ? "uint16" : "uint32", words[i].what});
    }
  }
  return rows;
}

}  // namespace

// The local static is built by the first caller, which C++ makes thread-safe, and is not changed
// afterwards. Pointers and references into it therefore stay valid while the server runs.
const std::vector<RegionInfo>& RegisterMap() {
  static const std::vector<RegionInfo> map = Build();
  return map;
}

const std::vector<StatusWordInfo>& StatusWords() {
  static const std::vector<StatusWordInfo> words = BuildStatus();
  return words;
}

// The whole request must lie in one region: coils 0-7 are found, but 0-8 give null, as does an
// empty request. The 32-bit parameters let first + count - 1 pass 65535 without wrapping to a low
// address that would match.
const RegionInfo* FindRegion(Table table, std::uint32_t first,
                             std::uint32_t count) {
  if (count == 0) return nullptr;
  const std::uint32_t last = first + count - 1;
  for (const RegionInfo& r : RegisterMap()) {
    if (r.table == table && first >= r.first && last <= r.last) return &r;
  }
  return nullptr;
}

const char* TableName(Table table) {
  switch (table) {
    case Table::kCoils:
      return "coils";
    case Table::kDiscreteInputs:
      return "discrete_inputs";
    case Table::kInputRegisters:
      return "input_registers";
    case Table::kHoldingRegisters:
      return "holding_registers";
  }
  return "?";
}

// The Modbus function code that reads the table, as text for the printed map.
const char* ReadFunctions(Table table) {
  switch (table) {
    case Table::kCoils:
      return "1";
    case Table::kDiscreteInputs:
      return "2";
    case Table::kInputRegisters:
      return "4";
    case Table::kHoldingRegisters:
      return "3";
  }
  return "";
}

// The single and the multiple write function, separated by a space so that they stay one CSV
// field. The input tables have none in Modbus.
const char* WriteFunctions(Table table) {
  switch (table) {
    case Table::kCoils:
      return "5 15";
    case Table::kHoldingRegisters:
      return "6 16";
    default:
      return "";
  }
}

std::string MapCsv() {
  std::ostringstream out;
  out << "table,read,write,first,last,name,type,what\n";
  for (const Row& r : Rows()) {
    // The write column is empty for a region that is not writable, even where its table has write
    // functions. The what column alone goes through CsvField, so names and types must hold no
    // comma or quote.
    out << TableName(r.table) << ',' << ReadFunctions(r.table) << ','
        << (r.writable ? WriteFunctions(r.table) : "") << ',' << r.first << ','
        << r.last << ',' << r.name << ',' << r.type << ',' << CsvField(r.what)
        << '\n';
  }
  return out.str();
}

// The same rows as the CSV, with first and last joined into one address column. Texts are written
// as they are, so they must hold no vertical bar, which would start a new cell.
std::string MapMarkdown() {
  std::ostringstream out;
  out << "| Table | Read | Write | Address | Name | Type | What |\n"
      << "|---|---|---|---|---|---|---|\n";
  for (const Row& r : Rows()) {
    out << "| " << TableName(r.table) << " | " << ReadFunctions(r.table)
        << " | " << (r.writable ? WriteFunctions(r.table) : "") << " | "
        << Range(r.first, r.last) << " | " << r.name << " | " << r.type << " | "
        << r.what << " |\n";
  }
  return out.str();
}

}  // namespace tavix::modbus
