/*
 * Turns a topic and its payload into a BridgeMessage, or into nothing when either does not fit.
 * The topic is split into device and rest, and the rest decides how the payload is read: status as
 * plain text, info and readings as JSON. Wrong optional fields of an info are passed over, while a
 * reading without a usable sequence number, time, or code or error is rejected whole.
 */
#include "logger/bridge_message.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/channels.h"
#include "mqtt/bridge_wire.h"

namespace tavix::logger {
namespace {

namespace wire = mqtt::wire;

// Missing, null, of another type and not finite all give nothing, so callers need a single test.
std::optional<double> Number(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// A missing key and one that is no string both give "", the same as an empty text.
std::string Text(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A channel file's name, unit and decimals, by the file's own rules: what
// no file could have said is no bridge's reading.
bool ReadNamed(const nlohmann::json& j, BridgeMessage* m) {
  // An input without a name is valid: `named` stays empty and the reading goes on.
  const auto name = j.find(wire::kName);
  if (name == j.end()) return true;
  const auto unit = j.find(wire::kUnit);
  const auto decimals = j.find(wire::kDecimals);
  if (!name->is_string() || unit == j.end() || !unit->is_string() ||
      decimals == j.end() || !decimals->is_number_integer()) {
    return false;
  }
  BridgeMessage::Named n;
  n.name = name->get<std::string>();
  n.unit = unit->get<std::string>();
  // Read wide and checked before the cast to int, so a huge number is rejected instead of being
  // cut to one in range.
  const auto d = decimals->get<long long>();
  if (host::CheckChannelName(n.name) || host::CheckUnit(n.unit) || d < 0 ||
      d > host::kMaxDecimals) {
    return false;
  }
  n.decimals = static_cast<int>(d);
  n.value = Number(j, wire::kValue);
  n.min = Number(j, wire::kMin);
  n.max = Number(j, wire::kMax);
  // Goes by the keys, not their values: an averaged input whose min and max are null still counts
  // as averaged and keeps its columns.
  n.averaged = j.contains(wire::kMin) || j.contains(wire::kMax);
  m->named = std::move(n);
  return true;
}

// The bridge's word on the device's absence before this reading: kept only
// when it reads as the bridge writes it.
std::optional<BridgeMessage::Away> ReadAway(const nlohmann::json& j) {
  // A missing or malformed absence gives nothing but does not cost the reading. Start and end may
  // be equal.
  const auto gap = j.find(wire::kGap);
  if (gap == j.end() || !gap->is_object()) return std::nullopt;
  const auto start = Number(*gap, wire::kGapStart);
  const auto end = Number(*gap, wire::kGapEnd);
  if (!start || !end || *start > *end) return std::nullopt;
  BridgeMessage::Away a{*start, *end, Text(*gap, wire::kGapReason)};
  if (a.reason.size() > kAwayReasonMax) a.reason.resize(kAwayReasonMax);
  for (char& c : a.reason) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return a;
}

// Needs m->column set beforehand, as it decides which keys are read. On false, `m` may be half
// filled and must be thrown away.
bool ReadReading(const nlohmann::json& j, BridgeMessage* m) {
  const auto seq = j.find(wire::kSeq);
  const auto time = Number(j, wire::kTime);
  if (seq == j.end() || !seq->is_number_unsigned() || !time) return false;
  m->seq = seq->get<std::uint64_t>();
  m->time = *time;
  m->run = Text(j, wire::kRun);
  m->error = Text(j, wire::kError);
  m->millivolts = Number(j, wire::kMillivolts);
  // Digital inputs carry their bits under the value key; for analog inputs that key belongs to the
  // named value.
  m->code = Number(j, m->column == "di" ? wire::kValue : wire::kCode);
  if (m->column != "di" && !ReadNamed(j, m)) return false;
  m->away = ReadAway(j);
  // Sequence numbers start at 1. Millivolts alone do not make a reading: it needs a code or an
  // error.
  return m->seq > 0 && (m->code || !m->error.empty());
}

}  // namespace

std::optional<BridgeMessage> ReadBridgeMessage(const std::string& topic,
                                               const std::string& payload) {
  const std::string prefix = wire::kRoot;
  if (topic.compare(0, prefix.size(), prefix) != 0 ||
      payload.size() > kBridgeMessageMaxBytes) {
    return std::nullopt;
  }
  // With a root of "tavix/", the slash after the name in "tavix/dev1/..." is at 10, so the device
  // is the 4 bytes from 6. An empty name is rejected.
  const auto slash = topic.find('/', prefix.size());
  if (slash == std::string::npos || slash == prefix.size()) return std::nullopt;
  BridgeMessage m;
  m.device = topic.substr(prefix.size(), slash - prefix.size());
  const std::string rest = topic.substr(slash + 1);
  if (rest == wire::kStatus) {
    if (payload != wire::kOnline && payload != wire::kOffline) {
      return std::nullopt;
    }
    m.kind = BridgeMessage::Kind::kStatus;
    m.online = payload == wire::kOnline;
    return m;
  }
  // Parsing without exceptions: broken JSON gives a discarded value, which is no object.
  const auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  if (rest == wire::kInfo) {
    m.kind = BridgeMessage::Kind::kInfo;
    m.host = Text(j, wire::kHost);
    m.run = Text(j, wire::kRun);
    const auto dropped = j.find(wire::kDropped);
    if (dropped != j.end() && dropped->is_number_unsigned())
      m.dropped = dropped->get<std::uint64_t>();
    // The link counts as up unless the info says it is lost, also when the key is missing.
    m.linkUp = Text(j, wire::kLink) != wire::kLinkLost;
    const auto spooled = j.find(wire::kSpooledRuns);
    if (spooled != j.end() && spooled->is_array()) {
      for (const auto& run : *spooled) {
        // Bounds the runs kept, not those looked at: entries that are no string or exceed 64 bytes
        // are skipped without using a place.
        if (m.spooledRuns.size() >= wire::kSpooledRunsMax) break;
        if (run.is_string() && run.get_ref<const std::string&>().size() <= 64)
          m.spooledRuns.push_back(run.get<std::string>());
      }
    }
    return m;
  }
  const std::string ai = wire::kAnalogInput;
  if (rest == wire::kDigitalInputs) {
    m.column = "di";
  } else if (rest.compare(0, ai.size(), ai) == 0 && rest.size() > ai.size() &&
             rest.size() <= ai.size() + 3 &&
             rest.find_first_not_of("0123456789", ai.size()) ==
                 std::string::npos) {
    // One to three digits, kept as written: "07" and "7" would give two different columns.
    m.column = "ai" + rest.substr(ai.size());
  } else {
    return std::nullopt;
  }
  if (!ReadReading(j, &m)) return std::nullopt;
  return m;
}

}  // namespace tavix::logger
