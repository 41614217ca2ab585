// The channel file's alarms fed by a device service's sweeps: each alarm's
// reading is its input's mean in the unit, or its digital line's bit.
#include <algorithm>

#include "host/channels.h"

namespace tavix::host {
namespace {

constexpr std::size_t kNotRead = static_cast<std::size_t>(-1);
using service::AnalogChannel;

// Where each alarm's reading comes from; positions worked out once per
// layout, as the schedule seldom changes. Each service has its own copy
// (the cache is its worker's alone).
struct AlarmReader {
  static constexpr std::size_t kDigital = static_cast<std::size_t>(-1);
  struct Source {
    std::size_t input = kDigital;  // in `inputs`, or a digital line's
    int bit = 0;
    std::size_t position = kNotRead;  // of the input's first conversion
  };
  std::vector<InputChannel> inputs;
  std::vector<Source> sources;  // one per rule
  std::vector<AnalogChannel> layout;
  bool placed = false;

  void Place(const std::vector<AnalogChannel>& now) {
    layout = now;
    placed = true;
    for (Source& s : sources) {
      if (s.input == kDigital) continue;
      const InputChannel& in = inputs[s.input];
      s.position = kNotRead;
      const auto n = static_cast<std::size_t>(std::max(in.average, 1));
      for (std::size_t p = 0; p + n <= layout.size(); ++p) {
        if (std::all_of(
                layout.begin() + static_cast<std::ptrdiff_t>(p),
                layout.begin() + static_cast<std::ptrdiff_t>(p + n),
                [&](const AnalogChannel& a) { return a == in.analog; })) {
          s.position = p;
          break;
        }
      }
    }
  }

  std::optional<double> Mean(const Source& s,
                             const service::Sample& sample) const {
    const InputChannel& in = inputs[s.input];
    const auto n = static_cast<std::size_t>(std::max(in.average, 1));
    if (s.position == kNotRead || s.position + n > sample.analog.size()) {
      return std::nullopt;
    }
    double sum = 0;
    for (std::size_t i = s.position; i < s.position + n; ++i) {
      if (sample.analog[i] < 0) return std::nullopt;
      const auto v = InputValue(in, sample.analog[i]);
      if (!v) return std::nullopt;
      sum += *v;
    }
    return sum / static_cast<double>(n);
  }

  void Read(const std::vector<AnalogChannel>& now,
            const service::Sample& sample,
            std::vector<std::optional<double>>& values) {
    if (!placed || now != layout) Place(now);
    for (std::size_t i = 0; i < sources.size() && i < values.size(); ++i) {
      const Source& s = sources[i];
      if (s.input != kDigital) {
        values[i] = Mean(s, sample);
      } else if (sample.digital >= 0) {
        values[i] = (sample.digital >> s.bit) & 1;
      } else {
        values[i] = std::nullopt;  // failed, or not sampled
      }
    }
  }
};

}  // namespace

service::Alarms AlarmsOf(const ChannelList& list) {
  service::Alarms alarms;
  AlarmReader reader;
  reader.inputs = list.inputs;
  for (std::size_t i = 0; i < list.inputs.size(); ++i) {
    for (const service::AlarmRule& rule : list.inputs[i].alarms) {
      alarms.rules.push_back(rule);
      reader.sources.push_back({i, 0, kNotRead});
    }
  }
  for (const DigitalLine& line : list.digitalInputs) {
    if (!line.alarm) continue;
    alarms.rules.push_back(*line.alarm);
    reader.sources.push_back({AlarmReader::kDigital, line.bit, kNotRead});
  }
  if (alarms.rules.empty()) return alarms;
  alarms.read = [reader](const std::vector<service::AnalogChannel>& layout,
                         const service::Sample& sample,
                         std::vector<std::optional<double>>& values) mutable {
    reader.Read(layout, sample, values);
  };
  return alarms;
}

std::vector<std::string> AlarmNames(const ChannelList& list) {
  std::vector<std::string> names;
  for (const service::AlarmRule& rule : AlarmsOf(list).rules) {
    names.push_back(rule.name);
  }
  return names;
}

}  // namespace tavix::host
