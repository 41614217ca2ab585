// What da and da-load write: the output's raw value as given, or one made
// from millivolts or from a value in the channel file's unit through the
// file's output scale (the library itself defines no millivolt scale for
// the analog outputs: what a raw value gives is the device's matter).
#pragma once

#include <optional>
#include <string>

namespace tavix::cli {

// The options as given.
struct AnalogOutput {
  int channel = 0;
  std::optional<int> setting;   // else the file's, else 0
  std::optional<int> raw;       // VALUE
  std::optional<double> mv;     // --mv
  std::optional<double> value;  // --value, in --unit or the file's unit
  std::string unit;             // --unit
  std::string channelsFile;     // --channels
  std::string output;           // --output NAME
};

// What to send, and how it was asked for.
struct OutputWrite {
  int channel = 0;
  int setting = 0;
  int raw = 0;
  std::string name;             // the file's name for the output, or empty
  std::optional<double> asked;  // the value in `unit`, when one was given
  std::string unit;
};

// Reads the channel file when one is named; throws Failure (usage) when
// none or several of VALUE, --mv, --value are given, when the output has
// no scale for the unit asked, and for a value outside the output's
// values, with the range in the unit asked.
OutputWrite ResolveOutput(const AnalogOutput& a);

// "analog output 0 (valve)": the output written, as messages name it.
std::string DescribeWrite(const OutputWrite& w);

}  // namespace tavix::cli
