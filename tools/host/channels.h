// The channel list: what each analog input, analog output and digital line
// is called, how it is converted and in which unit it is shown. Every front
// end builds it from a channel file (--channels) or from --channel C[:RANGE],
// and converts through it, so one reading is one number everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/device_service.h"

namespace tavix::host {

// Millivolts to the unit: a straight line, or a table of points for a
// non-linear sensor (straight between points, the end segments extended).
struct Scale {
  double gain = 1.0;
  double offset = 0.0;
  std::vector<std::pair<double, double>> table;  // (mV, unit), mV increasing

  double Apply(double x) const;
  // The inverse of the straight line (outputs take no table): x for a value.
  double Invert(double value) const;
};

// An analog input as the device reads it, and how it is named and shown.
struct InputChannel {
  std::string name;  // "ch<channel>" when no file names it
  // No range: codes only (no file, --channel C without a range).
  service::AnalogChannel analog;
  std::string unit = "mV";
  Scale scale;
  int decimals = 3;
  int average = 1;  // conversions per reading on the host
  // Limits on the reading (its mean, in the unit); names unique in the file.
  std::vector<service::AlarmRule> alarms;
};

struct OutputChannel {
  std::string name;
  int channel = 0;
  int setting = 0;
  std::string unit;  // empty: the output takes raw values
  Scale scale;       // raw output value to the unit
  // The value a safe state writes, in the unit (a raw value without a
  // scale); checked to be one the output takes.
  std::optional<double> safe;
};

struct DigitalLine {
  std::string name;
  int bit = 0;
  std::optional<int> safe;  // digital outputs: the safe state's 0 or 1
  // Digital inputs: raised while the bit is the rule's limit (0 or 1).
  std::optional<service::AlarmRule> alarm;
};

struct ChannelList {
  std::vector<InputChannel> inputs;
  std::vector<OutputChannel> outputs;
  std::vector<DigitalLine> digitalInputs;
  std::vector<DigitalLine> digitalOutputs;
};

// The bounds the file is checked against (besides tavix_limits.h).
inline constexpr int kDigitalInputBits = 16;  // Tavix_DI's 16-bit word
inline constexpr int kDigitalOutputBits = 8;  // Tavix_DO's byte
inline constexpr int kMaxAverage = 1000;
inline constexpr int kMaxDecimals = 9;
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::size_t kMaxUnitLength = 16;
inline constexpr std::size_t kMaxTablePoints = 256;
inline constexpr std::size_t kMaxChannelFileBytes = 1 << 20;
inline constexpr std::size_t kMaxAlarmsPerInput = 16;

// Why `name` cannot name a channel (letters, digits, '_', '-' and '.', at
// most kMaxNameLength bytes) or `unit` be a unit (at most kMaxUnitLength
// bytes, no control character), or nothing when it can: the file's rule,
// and the log from a broker's for what a bridge publishes.
std::optional<std::string> CheckChannelName(std::string_view name);
std::optional<std::string> CheckUnit(std::string_view unit);

// Reads and checks a channel file; throws Error (exit_codes.h, usage) whose
// message names the file and the line (invalid JSON) or the field and why.
ChannelList ReadChannelFile(const std::string& path);
// The same on text already read; `source` names it in messages.
ChannelList ParseChannels(const std::string& text, const std::string& source);

// "C" or "C:RANGE", as --channel and the bridge's --ai take it; throws
// Error naming `option` when the text is no channel or the range is out.
InputChannel ParseChannelSpec(const std::string& option,
                              const std::string& text);

// --- The one conversion: code to millivolts (Tavix_ADV) to the unit. ---

// The input's value in its unit; std::nullopt without a range (codes only).
std::optional<double> InputValue(const InputChannel& in, int code);

// A value in the input's unit with its decimals ("21.50").
std::string FormatValue(const InputChannel& in, double value);

// The host-side average of one reading's conversions, in the unit.
struct InputSummary {
  double mean = 0;
  double min = 0;
  double max = 0;
};
std::optional<InputSummary> Summarise(const InputChannel& in,
                                      const std::vector<int>& codes);

// --- Host-side averaging on a device service's sweeps. ---

// The analog channels a sweep reads for `inputs`: each input's `average`
// conversions one after another, in the inputs' order.
std::vector<service::AnalogChannel> SweepChannels(
    const std::vector<InputChannel>& inputs);

// One input's reading in a sweep. A reading one of whose conversions failed
// is failed as a whole (the first failure's result): no mean of fewer.
struct InputReading {
  // The last conversion's code, or the library's failure (-1, -2).
  std::int32_t code = 0;
  // In the unit; std::nullopt without a range (codes only) or when failed.
  std::optional<InputSummary> value;
  bool ok() const { return code >= 0; }
};

// The readings of `inputs` from one sweep's codes, laid out as
// SweepChannels(inputs) reads them; codes missing at the end fail (-1).
std::vector<InputReading> ReadingsOf(const std::vector<InputChannel>& inputs,
                                     const std::vector<std::int32_t>& codes);

// The raw output value for a value in the output's unit, or std::nullopt
// when it falls outside the output's values (tavix_limits.h).
std::optional<int> OutputCode(const OutputChannel& out, double value);

// The outputs' safe values as the device service writes them; empty when
// the list declares none.
service::SafeValues SafeValuesOf(const ChannelList& list);

// The list's alarms as a device service evaluates them: the inputs' in
// their order, then the digital inputs'. An input's reading is found in
// whatever sweep the schedule reads (its `average` conversions in a row);
// a sweep without it leaves the alarm unknown.
service::Alarms AlarmsOf(const ChannelList& list);
// Their names, in the same order.
std::vector<std::string> AlarmNames(const ChannelList& list);

}  // namespace tavix::host
