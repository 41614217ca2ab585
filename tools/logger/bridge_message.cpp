/*
 * Sorts a message by its topic first and reads the payload only as that kind requires: a status is
 * plain text, while an info and a reading are JSON objects. An unusable reading yields nothing,
 * whereas an info with absent or mistyped fields still counts, with defaults in their place.
 */
#include "bridge_message.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tavix::logger {
namespace {

constexpr const char* kPrefix = "tavix/";

std::optional<double> Number(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string Text(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool ReadReading(const nlohmann::json& j, BridgeMessage* m) {
  const auto seq = j.find("seq");
  const auto time = Number(j, "time");
  // The parser stores 5 as unsigned but -5 and 5.0 not, so only whole, non-negative numbers pass.
  if (seq == j.end() || !seq->is_number_unsigned() || !time) return false;
  m->seq = seq->get<std::uint64_t>();
  m->time = *time;
  m->run = Text(j, "run");
  m->error = Text(j, "error");
  m->millivolts = Number(j, "millivolts");
  // Depends on the column, which the caller has to set before this call.
  m->code = Number(j, m->column == "di" ? "value" : "code");
  // Numbering starts at 1, and a reading needs a code or an error text. Millivolts alone are not
  // enough.
  return m->seq > 0 && (m->code || !m->error.empty());
}

}  // namespace

std::optional<BridgeMessage> ReadBridgeMessage(const std::string& topic,
                                               const std::string& payload) {
  const std::string prefix = kPrefix;
  if (topic.compare(0, prefix.size(), prefix) != 0 ||
      payload.size() > kBridgeMessageMaxBytes) {
    return std::nullopt;
  }
  const auto slash = topic.find('/', prefix.size());
  // An empty device name, as in tavix//status, is refused.
  if (slash == std::string::npos || slash == prefix.size()) return std::nullopt;
  BridgeMessage m;
  m.device = topic.substr(prefix.size(), slash - prefix.size());
  const std::string rest = topic.substr(slash + 1);
  if (rest == "status") {
    if (payload != "online" && payload != "offline") return std::nullopt;
    m.kind = BridgeMessage::Kind::kStatus;
    m.online = payload == "online";
    return m;
  }
  // With exceptions off, malformed JSON gives a discarded value, which is no object and fails the
  // next check.
  const auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  if (rest == "info") {
    m.kind = BridgeMessage::Kind::kInfo;
    m.host = Text(j, "host");
    m.run = Text(j, "run");
    const auto dropped = j.find("dropped");
    if (dropped != j.end() && dropped->is_number_unsigned())
      m.dropped = dropped->get<std::uint64_t>();
    // Only the word "lost" means down; an info without a link field counts as up.
    m.linkUp = Text(j, "link") != "lost";
    return m;
  }
  if (rest == "di") {
    // One to three digits may follow "ai/": ai/12 becomes column ai12, while ai/ and ai/1234 are
    // refused.
    m.column = "di";
  } else if (rest.compare(0, 3, "ai/") == 0 && rest.size() > 3 &&
             rest.size() <= 6 &&
             rest.find_first_not_of("0123456789", 3) == std::string::npos) {
    m.column = "ai" + rest.substr(3);
  } else {
    return std::nullopt;
  }
  if (!ReadReading(j, &m)) return std::nullopt;
  return m;
}

}  // namespace tavix::logger
