#include "channel_view.h"

#include <charconv>
#include <cmath>

namespace tavix::panel {

host::InputChannel PanelChannels::For(const service::AnalogChannel& a) const {
  host::InputChannel in;
  in.name = "ch" + std::to_string(a.channel);
  for (const host::InputChannel& f : list.inputs) {
    if (f.analog.channel == a.channel) {
      in = f;
      break;
    }
  }
  in.analog = a;
  // The panel reads every input in a range (0 unless one is given), with
  // one conversion per reading.
  if (!in.analog.range) in.analog.range = 0;
  in.average = 1;
  return in;
}

std::vector<host::InputChannel> PanelChannels::For(
    const service::Schedule& s) const {
  std::vector<host::InputChannel> inputs;
  for (const service::AnalogChannel& a : s.analog) inputs.push_back(For(a));
  return inputs;
}

nlohmann::json ToJson(const std::vector<host::InputChannel>& inputs) {
  nlohmann::json j = nlohmann::json::array();
  for (const host::InputChannel& in : inputs) {
    j.push_back({{"channel", in.analog.channel},
                 {"name", in.name},
                 {"unit", in.unit},
                 {"decimals", in.decimals}});
  }
  return j;
}

std::string ValuesText(const service::Block& block,
                       const std::vector<host::InputChannel>& inputs) {
  std::string out = "[";
  for (std::size_t c = 0; c < inputs.size(); ++c) {
    out += c ? ",[" : "[";
    for (std::size_t i = 0; i < block.samples.size(); ++i) {
      if (i) out += ',';
      const auto& a = block.samples[i].analog;
      const std::optional<double> v = c < a.size() && a[c] >= 0
                                          ? host::InputValue(inputs[c], a[c])
                                          : std::nullopt;
      if (!v || !std::isfinite(*v)) {
        out += "null";
        continue;
      }
      char buf[32];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, *v).ptr);
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace tavix::panel
