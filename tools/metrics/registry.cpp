/*
 * Renders the state of all registered devices, and then the metrics added by the program itself,
 * into one exposition text. Render first reads every device into a Seen, then hands the whole list
 * to one writer after another. This order is needed because the format wants a family's samples
 * together, so each family runs over all devices before the next begins. Labels hold views, not
 * strings, so whatever they point to must live until the sample is written.
 */
#include "metrics/registry.h"

#include <chrono>
#include <optional>

namespace tavix::metrics {
namespace {

using service::Connection;

// Links writes one sample for each state listed; a state left out here would show as 0 on every
// line.
constexpr Connection kConnections[] = {Connection::kOpening, Connection::kUp,
                                       Connection::kNoReply, Connection::kGone,
                                       Connection::kStopped};

constexpr service::AlarmState kAlarmStates[] = {
    service::AlarmState::kNormal, service::AlarmState::kActive,
    service::AlarmState::kAcknowledged, service::AlarmState::kCleared,
    service::AlarmState::kUnknown};

// What one scrape knows of a device, read once so that all families agree. `source` points into
// the registry's devices, so a Seen is for use within one Render only.
struct Seen {
  const DeviceSource* source;
  service::Status status;
  std::vector<service::AlarmStatus> alarms;
  std::optional<service::Sample> latest;
};

std::optional<service::Sample> Latest(const DeviceSource& d) {
  const service::History& h = d.service->history();
  const std::uint64_t next = h.next();
  // No sample yet or no inputs configured; without the first test, next - 1 would wrap around.
  if (next == 0 || d.inputs.empty()) return std::nullopt;
  // next() is the number the coming sample will get: with 5, the latest is 4.
  service::Block b = h.ReadFrom(next - 1, 1, std::chrono::milliseconds(0));
  // The sample must have as many analog values as the inputs need, because Inputs later decodes it
  // by their list; any other is treated as no sample.
  if (b.samples.empty() ||
      b.samples.back().analog.size() != host::SweepChannels(d.inputs).size()) {
    return std::nullopt;
  }
  return b.samples.back();
}

using Each = std::function<void(const Seen&, const Labels&)>;

// Passes each device with a label list that starts with its name; callbacks that need more labels
// extend a copy.
void ForEach(const std::vector<Seen>& seen, const Each& each) {
  for (const Seen& s : seen) each(s, {{"device", s.source->label}});
}

// The member pointer picks the counter, so one function serves all the plain ones; they stay
// integers through the std::uint64_t overload of Sample.
void Counter(Exposition& e, const std::vector<Seen>& seen, const char* name,
             const char* help, std::uint64_t service::Counters::*field) {
  e.Family(name, help, Type::kCounter);
  ForEach(seen, [&](const Seen& s, const Labels& l) {
    e.Sample(name, l, s.status.counters.*field);
  });
}

void Links(Exposition& e, const std::vector<Seen>& seen) {
  e.Family("tavix_device_up", "1 while the device answers, else 0",
           Type::kGauge);
  ForEach(seen, [&](const Seen& s, const Labels& l) {
    // Written as doubles on purpose: a plain int would fit both overloads of Sample equally well
    // and not compile.
    e.Sample("tavix_device_up", l,
             s.status.connection == Connection::kUp ? 1.0 : 0.0);
  });
  e.Family("tavix_device_connection",
           "The link's state: 1 for the one it is in, 0 for the others",
           Type::kGauge);
  // Takes the labels by value, unlike the others, because it appends "state" and rewrites it for
  // each line.
  ForEach(seen, [&](const Seen& s, Labels l) {
    l.emplace_back("state", "");
    for (const Connection c : kConnections) {
      l.back().second = service::ConnectionName(c);
      e.Sample("tavix_device_connection", l,
               s.status.connection == c ? 1.0 : 0.0);
    }
  });
  e.Family("tavix_device_info",
           "The device's id and info word as it reported them at open (-1: "
           "not yet)",
           Type::kGauge);
  ForEach(seen, [&](const Seen& s, const Labels& l) {
    // Named strings, since the labels only view them; a temporary from to_string would be gone
    // before Sample reads it.
    const std::string id = std::to_string(s.status.deviceId);
    const std::string info = std::to_string(s.status.infoWord);
    Labels withIds = l;
    withIds.emplace_back("id", id);
    withIds.emplace_back("info", info);
    // The value is constant; the information is in the labels.
    e.Sample("tavix_device_info", withIds, 1.0);
  });
}

void Exchanges(Exposition& e, const std::vector<Seen>& seen) {
  using C = service::Counters;
  Counter(e, seen, "tavix_device_exchanges_total",
          "Device functions called, answered or not", &C::exchanges);
  Counter(e, seen, "tavix_device_failures_total",
          "Exchanges without a valid reply", &C::failed);
  Counter(e, seen, "tavix_device_refusals_total",
          "Exchanges the device refused", &C::refused);
  Counter(e, seen, "tavix_device_opens_total",
          "Successful opens of the port, the first included", &C::opens);
  Counter(e, seen, "tavix_device_samples_total", "Sweeps of the schedule",
          &C::samples);
  Counter(e, seen, "tavix_device_commands_total",
          "Commands carried out for clients", &C::commands);
  e.Family("tavix_device_exchange_seconds", "Time each exchange took",
           Type::kHistogram);
  const std::vector<double> bounds(service::kExchangeTimeBounds.begin(),
                                   service::kExchangeTimeBounds.end());
  // The counts are passed as they are, one bucket each; Histogram does the adding up.
  ForEach(seen, [&](const Seen& s, const Labels& l) {
    const auto& t = s.status.counters.exchangeTimes;
    e.Histogram("tavix_device_exchange_seconds", l, bounds,
                {t.begin(), t.end()}, s.status.counters.exchangeSeconds);
  });
  e.Family("tavix_device_queued_commands",
           "Commands waiting for the device (the service takes "
           "a bounded number)",
           Type::kGauge);
  ForEach(seen, [&](const Seen& s, const Labels& l) {
    e.Sample("tavix_device_queued_commands", l,
             static_cast<std::uint64_t>(s.status.queued));
  });
}

void Alarms(Exposition& e, const std::vector<Seen>& seen) {
  bool any = false;
  for (const Seen& s : seen) any = any || !s.alarms.empty();
  if (!any) return;  // no family without a sample
  e.Family("tavix_alarm_state",
           "An alarm's state: 1 for the one it is in, 0 for the others",
           Type::kGauge);
  for (const Seen& s : seen) {
    const auto& rules = s.source->service->alarmRules();
    for (const service::AlarmStatus& a : s.alarms) {
      // The index comes from the snapshot and the rules from the service, so it is checked before
      // it is used.
      if (a.index >= rules.size()) continue;
      const service::AlarmRule& rule = rules[a.index];
      Labels l{{"device", s.source->label},
               {"alarm", rule.name},
               {"severity", service::SeverityName(rule.severity)},
               {"state", ""}};
      // Each alarm gives one line per state, with 1 on the line that matches: an active one has 0
      // for normal, 1 for active and 0 for the rest.
      for (const service::AlarmState state : kAlarmStates) {
        l.back().second = service::AlarmStateName(state);
        e.Sample("tavix_alarm_state", l, a.state == state ? 1.0 : 0.0);
      }
    }
  }
}

// Volts for inputs in millivolts, the unit named in a label otherwise, the
// code for inputs read as codes only.
void Inputs(Exposition& e, const std::vector<Seen>& seen) {
  struct Value {
    const Seen* seen;
    const host::InputChannel* input;
    double value;
  };
  // Sorted into three lists first, since one device can have inputs of all three kinds and each
  // family must be written in one piece. The entries point into `seen` and the devices' inputs,
  // which do not change meanwhile.
  std::vector<Value> volts, units, codes;
  for (const Seen& s : seen) {
    if (!s.latest) continue;
    const auto readings = host::ReadingsOf(s.source->inputs, s.latest->analog);
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const host::InputChannel& in = s.source->inputs[i];
      // A failed reading is left out, so its series has a gap instead of a false 0.
      if (!readings[i].ok()) continue;
      if (!in.analog.range) {
        codes.push_back({&s, &in, static_cast<double>(readings[i].code)});
      } else if (readings[i].value && in.unit == "mV") {
        // A mean of 2500 mV is written as 2.5.
        volts.push_back({&s, &in, readings[i].value->mean / 1000.0});
      } else if (readings[i].value) {
        units.push_back({&s, &in, readings[i].value->mean});
      }
    }
  }
  const auto write = [&](const char* name, const char* help,
                         const std::vector<Value>& values, bool unit) {
    // No header for a family that would have no samples.
    if (values.empty()) return;
    e.Family(name, help, Type::kGauge);
    for (const Value& v : values) {
      Labels l{{"device", v.seen->source->label}, {"channel", v.input->name}};
      // Only mixed units need the label; volts and codes are told by the family's name.
      if (unit) l.emplace_back("unit", v.input->unit);
      e.Sample(name, l, v.value);
    }
  };
  write("tavix_input_volts",
        "The latest reading of an input in millivolts, in volts", volts, false);
  write("tavix_input_value",
        "The latest reading of an input in the channel file's unit", units,
        true);
  write("tavix_input_code", "The latest code of an input read without a range",
        codes, false);
  bool first = true;
  for (const Seen& s : seen) {
    // A negative word is not written; 0 is a valid one, with no input set.
    if (s.latest && s.latest->digital >= 0) {
      // The header waits for the first device that has a word, so it appears once or not at all.
      if (first) {
        e.Family("tavix_digital_inputs", "The latest digital input word",
                 Type::kGauge);
        first = false;
      }
      e.Sample("tavix_digital_inputs", {{"device", s.source->label}},
               static_cast<double>(s.latest->digital));
    }
  }
}

}  // namespace

// The prefix keeps the families of different callers apart: "x" gives x_clients and
// x_connections_total. The refusals' family is written only when there is a reason to list.
void WriteConnections(Exposition& e, const std::string& prefix,
                      const Connections& c) {
  const std::string clients = prefix + "_clients";
  e.Family(clients, "Connections open", Type::kGauge);
  e.Sample(clients, {}, c.open);
  const std::string accepted = prefix + "_connections_total";
  e.Family(accepted, "Connections accepted", Type::kCounter);
  e.Sample(accepted, {}, c.accepted);
  if (c.refused.empty()) return;
  const std::string refused = prefix + "_refused_connections_total";
  e.Family(refused, "Connections refused at once or closed for a fault, by why",
           Type::kCounter);
  for (const auto& [reason, count] : c.refused) {
    e.Sample(refused, {{"reason", reason}}, count);
  }
}

// Takes no lock, nor does Render, which runs on the endpoint's thread once StartMetrics has been
// called; devices and own metrics must be added before that.
void Registry::AddDevice(DeviceSource source) {
  devices_.push_back(std::move(source));
}

void Registry::AddOwn(OwnMetrics own) { own_.push_back(std::move(own)); }

std::string Registry::Render() const {
  std::vector<Seen> seen;
  seen.reserve(devices_.size());
  for (const DeviceSource& d : devices_) {
    Seen s{&d, d.service->status(), {}, Latest(d)};
    // The snapshot is taken only for a device with alarm rules; for others the list stays empty
    // and Alarms passes them by.
    if (!d.service->alarmRules().empty()) {
      s.alarms = d.service->model().Snapshot().alarms;
    }
    seen.push_back(std::move(s));
  }
  Exposition e;
  // Without devices the writers would leave headers with no samples under them.
  if (!seen.empty()) {
    Links(e, seen);
    Exchanges(e, seen);
    Alarms(e, seen);
    Inputs(e, seen);
  }
  // Called in the order they were added. If one throws, the text so far is lost and
  // Endpoint::Reply answers 500.
  for (const OwnMetrics& own : own_) own(e);
  return e.text();
}

}  // namespace tavix::metrics
