/*
 * Turns the parsed options into the one channel, setting and raw code to send, or throws a usage
 * Failure that says why not. The checks on the options alone come first, so a contradictory
 * command line is refused before any channel file is opened. A raw value goes through as given,
 * with the file supplying only channel, setting and name. A value in a unit goes through Convert
 * into the output's own unit and then through OutputCode to a raw code.
 */
#include "cli/analog_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/output.h"
#include "host/argument_ranges.h"
#include "host/channels.h"

namespace tavix::cli {

using host::ChannelList;
using host::kExitUsage;
using host::kValueRange;
using host::OutputChannel;
using host::OutputCode;
using host::ReadChannelFile;

namespace {

constexpr const char* kMillivolts = "mV";

[[noreturn]] void Refuse(const std::string& why) {
  throw Failure{kExitUsage, why};
}

// The units one value converts between: volts by their factor.
std::optional<double> VoltsPer(const std::string& unit) {
  if (unit == "mV") return 1e-3;
  if (unit == "V") return 1.0;
  return std::nullopt;
}

// `v` in `from` as a value in `to`, where one unit converts into the other.
std::optional<double> Convert(double v, const std::string& from,
                              const std::string& to) {
  // Equal units need no factor, so an output whose unit is neither mV nor V, say "bar", still
  // takes a value given in "bar".
  if (from == to) return v;
  const std::optional<double> f = VoltsPer(from);
  const std::optional<double> t = VoltsPer(to);
  if (!f || !t) return std::nullopt;
  // Goes by way of volts: 2500 mV into V is 2500 * 0.001 / 1 = 2.5.
  return v * *f / *t;
}

std::string Shown(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The result refers into `list`, so the caller must keep the list alive as long as it uses the
// output. Does not return when nothing matches.
const OutputChannel& FindOutput(const ChannelList& list,
                                const AnalogOutput& a) {
  std::string names;
  for (const OutputChannel& out : list.outputs) {
    // A name, when given, decides alone; the channel number is compared only without one.
    if (a.output.empty() ? out.channel == a.channel : out.name == a.output) {
      return out;
    }
    // Collected along the way so that the refusal below can list what the file does offer.
    names += (names.empty() ? "" : ", ") + out.name + " (channel " +
             std::to_string(out.channel) + ")";
  }
  Refuse(a.channelsFile + " names no analog output " +
         (a.output.empty() ? "on channel " + std::to_string(a.channel)
                           : "'" + a.output + "'") +
         "; its outputs are: " + (names.empty() ? "none" : names));
}

}  // namespace

OutputWrite ResolveOutput(const AnalogOutput& a) {
  // Counts which options are present, not their values, so a raw value of 0 counts as given.
  const int given = (a.raw ? 1 : 0) + (a.mv ? 1 : 0) + (a.value ? 1 : 0);
  if (given != 1) {
    Refuse(
        "give the output's value once: VALUE (raw, 0..65535), --mv "
        "MILLIVOLTS or --value VALUE [--unit UNIT]");
  }
  if (!a.unit.empty() && !a.value) Refuse("--unit goes with --value");
  if (!a.output.empty() && a.channelsFile.empty()) {
    Refuse("--output names an output of the channel file: give --channels");
  }
  OutputWrite w;
  w.channel = a.channel;
  w.setting = a.setting.value_or(0);
  if (a.raw) {
    if (!a.channelsFile.empty()) {
      const ChannelList list = ReadChannelFile(a.channelsFile);
      const OutputChannel& out = FindOutput(list, a);
      w.channel = out.channel;
      // A setting on the command line wins over the file's.
      w.setting = a.setting.value_or(out.setting);
      w.name = out.name;
    }
    w.raw = *a.raw;
    // `asked` and `unit` stay empty on this path.
    return w;
  }
  w.unit = a.mv ? kMillivolts : a.unit;
  w.asked = a.mv ? *a.mv : *a.value;
  if (a.channelsFile.empty()) {
    Refuse(a.mv ? std::string("the analog outputs have no millivolt scale of "
                              "their own (the library defines none; what a "
                              "raw value gives is the device's): give "
                              "--channels FILE, whose output in mV or V "
                              "says how millivolts become its raw value")
                : std::string("--value is in the unit of the channel file's "
                              "output: give --channels FILE"));
  }
  const ChannelList list = ReadChannelFile(a.channelsFile);
  const OutputChannel& out = FindOutput(list, a);
  w.channel = out.channel;
  w.setting = a.setting.value_or(out.setting);
  w.name = out.name;
  // Without --unit the value is taken to be in the output's own unit, and Convert then hands it
  // back unchanged.
  if (w.unit.empty()) w.unit = out.unit;
  const std::string what =
      "analog output '" + out.name + "' of " + a.channelsFile;
  // Has to come before Convert: with both units empty they would compare equal and the value would
  // pass as converted.
  if (out.unit.empty()) {
    Refuse(what + " has no unit: it takes raw values (VALUE, 0..65535)");
  }
  const std::optional<double> inFileUnit = Convert(*w.asked, w.unit, out.unit);
  if (!inFileUnit) {
    Refuse(what + " is in " + out.unit + ", which " + w.unit +
           " does not convert into" +
           (a.mv ? ": give --value VALUE --unit " + out.unit : ""));
  }
  const std::optional<int> raw = OutputCode(out, *inFileUnit);
  if (!raw) {
    // The range in the unit asked: the scale's ends, lowest first.
    const double a0 =
        *Convert(out.scale.Apply(kValueRange.lo), out.unit, w.unit);
    // Convert succeeded in the other direction above, and it works both ways or not at all, so
    // there is a result to dereference.
    const double a1 =
        *Convert(out.scale.Apply(kValueRange.hi), out.unit, w.unit);
    // On a falling scale raw 0 gives the highest value, hence min and max rather than a0 and a1 in
    // order.
    Refuse(Shown(*w.asked) + " " + w.unit + " is out of range for " + what +
           ": it takes " + Shown(std::min(a0, a1)) + " to " +
           Shown(std::max(a0, a1)) + " " + w.unit + " (raw 0..65535)");
  }
  w.raw = *raw;
  return w;
}

std::string DescribeWrite(const OutputWrite& w) {
  std::string s = "analog output " + std::to_string(w.channel);
  if (!w.name.empty()) s += " (" + w.name + ")";
  return s;
}

}  // namespace tavix::cli
