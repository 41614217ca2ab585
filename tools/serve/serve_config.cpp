/*
 * Turns a JSON file into RunOptions, or refuses it at the first fault found. ReadConfig parses the
 * text while a callback catches repeated keys, then passes each top-level value to the handler
 * listed for its key. The handler checks type and range through Reader and sets a field of the
 * result; a key left out keeps its RunOptions default. Faults leave through Reader::Refuse as
 * host::Error, so no partly filled result reaches the caller.
 */
#include "serve/serve_config.h"

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "host/argument_ranges.h"
#include "host/exit_codes.h"

namespace tavix::serve {
namespace {

using json = nlohmann::json;

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  // An empty key stands for the file as a whole and drops the key part of the message: "FILE:
  // cannot be read" against "FILE: port: give a whole number".
  [[noreturn]] void Refuse(const std::string& key,
                           const std::string& why) const {
    throw host::Error{host::kExitUsage,
                      path_ + ": " + (key.empty() ? "" : key + ": ") + why};
  }

  std::string Text(const json& v, const std::string& key) const {
    if (!v.is_string()) Refuse(key, "give a string");
    return v.get<std::string>();
  }
  std::vector<std::string> Texts(const json& v, const std::string& key) const {
    std::vector<std::string> all;
    // A lone string counts as a list of one, and an empty array gives an empty list.
    if (!v.is_array()) return {Text(v, key)};
    for (const json& e : v) all.push_back(Text(e, key));
    return all;
  }
  int Whole(const json& v, const std::string& key, host::Range r) const {
    // A JSON 5.0 is a float and is refused here. The range is checked on the long long, before the
    // cast to int: modbus_unit_id 248 is refused with "modbus_unit_id: 1 to 247".
    if (!v.is_number_integer()) Refuse(key, "give a whole number");
    const auto n = v.get<long long>();
    if (!r.Contains(n)) {
      Refuse(key, std::to_string(r.lo) + " to " + std::to_string(r.hi));
    }
    return static_cast<int>(n);
  }
  double Seconds(const json& v, const std::string& key, double max) const {
    if (!v.is_number()) Refuse(key, "give a number of seconds");
    const double s = v.get<double>();
    // Negated as a whole so that a NaN, for which both comparisons are false, would be refused
    // too.
    if (!(s >= 0 && s <= max)) Refuse(key, "0 to " + std::to_string(max));
    return s;
  }
  bool Flag(const json& v, const std::string& key) const {
    if (!v.is_boolean()) Refuse(key, "give true or false");
    return v.get<bool>();
  }

 private:
  std::string path_;
};

}  // namespace

RunOptions ReadConfig(const std::string& path) {
  const Reader r(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) r.Refuse("", "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  // The keys of each open object: a key given twice would silently take the
  // last.
  std::vector<std::set<std::string>> open;
  json root;
  try {
    // The sets in `open` form a stack, the innermost object last, so a name may recur in different
    // objects: {"a":{"x":1},"x":2} passes here, {"x":1,"x":2} does not. The check has to sit in
    // the callback because the finished json object holds one value per key.
    root = json::parse(text.str(), [&](int, json::parse_event_t e, json& v) {
      if (e == json::parse_event_t::object_start) open.emplace_back();
      if (e == json::parse_event_t::object_end) open.pop_back();
      if (e == json::parse_event_t::key &&
          !open.back().insert(v.get<std::string>()).second) {
        r.Refuse(v.get<std::string>(), "is given twice");
      }
      return true;
    });
  } catch (const json::exception& e) {
    r.Refuse("", std::string("invalid JSON (") + e.what() + ")");
  }
  if (!root.is_object()) r.Refuse("", "give one JSON object of options");

  RunOptions o;
  // The handlers hold `o` and `r` by reference and run before ReadConfig returns. There is no
  // entry for config, so a file cannot send Run on to another file.
  const std::map<std::string,
                 std::function<void(const json&, const std::string&)>>
      fields = {
          {"port",
           [&](const json& v, const std::string& k) {
             if (!v.is_array()) {
               o.devices.ports = {r.Whole(v, k, host::kPortRange)};
               return;
             }
             for (const json& p : v)
               o.devices.ports.push_back(r.Whole(p, k, host::kPortRange));
           }},
          {"device",
           [&](const json& v, const std::string& k) {
             o.devices.paths = r.Texts(v, k);
           }},
          {"baud",
           [&](const json& v, const std::string& k) {
             o.devices.baud = r.Whole(v, k, host::kBaudRange);
           }},
          {"channels",
           [&](const json& v, const std::string& k) {
             o.channels = r.Text(v, k);
           }},
          {"interval",
           [&](const json& v, const std::string& k) {
             o.interval = r.Seconds(v, k, 86400);
           }},
          {"on_exit",
           [&](const json& v, const std::string& k) {
             const std::string s = r.Text(v, k);
             if (s != "safe" && s != "keep") r.Refuse(k, "safe or keep");
             o.onExit = s == "safe" ? host::OnExit::kSafe : host::OnExit::kKeep;
           }},
          {"allow", [&](const json& v,
                        const std::string& k) { o.allow = r.Texts(v, k); }},
          {"read_only",
           [&](const json& v, const std::string& k) {
             o.readOnly = r.Flag(v, k);
           }},
          {"modbus", [&](const json& v,
                         const std::string& k) { o.modbus = r.Text(v, k); }},
          {"modbus_unit_id",
           [&](const json& v, const std::string& k) {
             o.modbusUnitId = r.Whole(v, k, host::Range{1, 247});
           }},
          {"modbus_comm_timeout",
           [&](const json& v, const std::string& k) {
             o.modbusCommTimeout = r.Seconds(v, k, 86400);
           }},
          {"scpi",
           [&](const json& v, const std::string& k) { o.scpi = r.Text(v, k); }},
          {"log",
           [&](const json& v, const std::string& k) { o.log = r.Text(v, k); }},
          {"log_format",
           [&](const json& v, const std::string& k) {
             o.logFormat = r.Text(v, k);
           }},
      };
  // nlohmann::json keeps object keys sorted, so with faults in both "port" and "baud" the message
  // names "baud", whatever their order in the file.
  for (const auto& [key, value] : root.items()) {
    const auto f = fields.find(key);
    if (f == fields.end()) r.Refuse(key, "is no option of tavix serve");
    f->second(value, key);
  }
  return o;
}

}  // namespace tavix::serve
