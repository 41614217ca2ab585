/*
 * Joins the panel's schedule with the channel file: For() gives scheduled inputs their name, unit,
 * decimals and average, and ReadingsText() uses them to write a block's readings. The ToJson()
 * description of the inputs and the lists of ReadingsText() follow the order of the same vector,
 * so index c means the same input in both. Readings are appended straight to one string, without
 * building a JSON tree.
 */
#include "panel/channel_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tavix::panel {
namespace {

// JSON has no NaN or infinity, so these become null like a missing reading. to_chars() ignores the
// locale and writes the shortest text that reads back as the same double, at most 24 characters;
// it adds no terminator, hence the append up to ptr.
void PutNumber(std::string& out, const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) {
    out += "null";
    return;
  }
  char buf[32];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, *v).ptr);
}

// One member of ReadingsText: `pick` of each input's reading per sample.
// Inputs for which `shown` is false get null instead of a list.
template <typename Pick, typename Shown>
void PutMember(std::string& out, const char* name,
               const std::vector<std::vector<host::InputReading>>& readings,
               std::size_t inputs, Pick pick, Shown shown) {
  // The name goes out unescaped, so it must need no escaping. `readings` is indexed by sample
  // first, the output by input first: two inputs over two samples give
  // "values":[[1.5,1.6],[2,null]].
  out += '"';
  out += name;
  out += "\":[";
  for (std::size_t c = 0; c < inputs; ++c) {
    if (c) out += ',';
    if (!shown(c)) {
      out += "null";
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < readings.size(); ++i) {
      if (i) out += ',';
      const auto& v = readings[i][c].value;
      PutNumber(out, v ? std::optional<double>(pick(*v)) : std::nullopt);
    }
    out += ']';
  }
  out += ']';
}

}  // namespace

host::InputChannel PanelChannels::For(const service::AnalogChannel& a) const {
  host::InputChannel in;
  in.name = "ch" + std::to_string(a.channel);
  for (const host::InputChannel& f : list.inputs) {
    if (f.analog.channel == a.channel) {
      in = f;
      break;
    }
  }
  // Has to follow the copy from the file, which brings the file's own setting, flag, count and
  // range; the scheduled ones must win.
  in.analog = a;
  // The panel reads every input in a range (0 unless one is given).
  if (!in.analog.range) in.analog.range = 0;
  return in;
}

std::vector<host::InputChannel> PanelChannels::For(
    const service::Schedule& s) const {
  std::vector<host::InputChannel> inputs;
  for (std::size_t i = 0; i < s.analog.size();) {
    host::InputChannel in = For(s.analog[i]);
    const auto n = static_cast<std::size_t>(std::max(in.average, 1));
    std::size_t same = 1;
    while (same < n && i + same < s.analog.size() &&
           s.analog[i + same] == s.analog[i]) {
      ++same;
    }
    // Only a full run of equal entries is averaged. With an average of 4, six equal entries give
    // one input over the first four and then two single ones; three give three single ones.
    if (same < n) in.average = 1;
    i += static_cast<std::size_t>(in.average);
    inputs.push_back(std::move(in));
  }
  return inputs;
}

nlohmann::json NamesJson(const host::ChannelList& list) {
  const auto lines = [](const std::vector<host::DigitalLine>& all) {
    nlohmann::json j = nlohmann::json::array();
    for (const host::DigitalLine& l : all) {
      j.push_back({{"bit", l.bit}, {"name", l.name}});
    }
    return j;
  };
  nlohmann::json outputs = nlohmann::json::array();
  for (const host::OutputChannel& o : list.outputs) {
    outputs.push_back({{"channel", o.channel},
                       {"name", o.name},
                       {"unit", o.unit},
                       {"gain", o.scale.gain},
                       {"offset", o.scale.offset}});
  }
  return {{"digital_inputs", lines(list.digitalInputs)},
          {"digital_outputs", lines(list.digitalOutputs)},
          {"analog_outputs", outputs}};
}

nlohmann::json ToJson(const std::vector<host::InputChannel>& inputs) {
  nlohmann::json j = nlohmann::json::array();
  for (const host::InputChannel& in : inputs) {
    j.push_back({{"channel", in.analog.channel},
                 {"name", in.name},
                 {"unit", in.unit},
                 {"decimals", in.decimals},
                 {"average", in.average}});
  }
  return j;
}

// Returns bare members without the enclosing braces, for the caller to place in an object.
// `inputs` has to match the layout of the samples' codes, as For() derives it from the schedule.
std::string ReadingsText(const service::Block& block,
                         const std::vector<host::InputChannel>& inputs) {
  std::vector<std::vector<host::InputReading>> readings;
  readings.reserve(block.samples.size());
  for (const service::Sample& s : block.samples) {
    readings.push_back(host::ReadingsOf(inputs, s.analog));
  }
  const auto averages = [&](std::size_t c) { return inputs[c].average > 1; };
  std::string out;
  PutMember(
      out, "values", readings, inputs.size(),
      [](const host::InputSummary& v) { return v.mean; },
      [](std::size_t) { return true; });
  // With averages of 1 and 4, "min" and "max" hold null for the first input and a list for the
  // second; with none above 1 both members are left out.
  if (std::any_of(
          inputs.begin(), inputs.end(),
          [](const host::InputChannel& in) { return in.average > 1; })) {
    out += ',';
    PutMember(
        out, "min", readings, inputs.size(),
        [](const host::InputSummary& v) { return v.min; }, averages);
    out += ',';
    PutMember(
        out, "max", readings, inputs.size(),
        [](const host::InputSummary& v) { return v.max; }, averages);
  }
  return out;
}

}  // namespace tavix::panel
