/*
 * Builds sampling plans from option texts, a channel list or a JSON file, and checks values before
 * they enter a plan. The option parsers report bad input as std::invalid_argument; LoadPlanFile
 * applies them to each device's keys and rethrows as std::runtime_error with the file and device
 * in front. The sample reader pairs `analog` and `named` by index, so `named` is either parallel
 * to `analog` or empty.
 */
#include "bridge/plan.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "host/argument_ranges.h"
#include "host/exit_codes.h"
#include "host/number.h"

namespace tavix::bridge {
namespace {

int Field(const std::string& text, const char* what, host::Range span,
          const std::string& option) {
  const auto n = host::ParseNumber(text);
  if (!n) {
    throw std::invalid_argument("--ai " + option + ": " +
                                host::NotANumber(what, text));
  }
  // Tested before the cast below, so a number outside the span is refused and never narrowed to
  // int.
  if (*n < span.lo || *n > span.hi) {
    throw std::invalid_argument("--ai " + option + ": " +
                                host::OutOfRange(what, *n, span));
  }
  return static_cast<int>(*n);
}

}  // namespace

service::AnalogChannel ParseAnalogInput(const std::string& option) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts are kept, so "1::5" gives "1", "" and "5", and the 5 is still taken as the
  // setting. For the last part `colon` is npos, and substr cuts the oversized length at the end of
  // the text.
  for (;;) {
    const auto colon = option.find(':', start);
    parts.push_back(option.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 4) {
    throw std::invalid_argument("--ai " + option +
                                ": give CHANNEL[:RANGE[:SETTING[:COUNT]]]");
  }
  service::AnalogChannel a;
  try {
    // An empty RANGE is none: codes only.
    const bool ranged = parts.size() > 1 && !parts[1].empty();
    a = host::ParseChannelSpec("--ai",
                               parts[0] + (ranged ? ":" + parts[1] : ""))
            .analog;
  } catch (const host::Error& e) {
    // Converted because LoadPlanFile catches std::invalid_argument to put the device name in
    // front.
    throw std::invalid_argument(e.message);
  }
  if (parts.size() > 2)
    a.setting = Field(parts[2], "setting", host::kSettingRange, option);
  if (parts.size() > 3)
    a.count = Field(parts[3], "count", host::kCountRange, option);
  return a;
}

SamplingPlan PlanOfChannels(const host::ChannelList& channels) {
  SamplingPlan p;
  // Both lists grow together, which keeps entry i of one belonging to entry i of the other. The
  // digital inputs and the interval keep their defaults, off and 0.1 s.
  for (const host::InputChannel& in : channels.inputs) {
    p.analog.push_back(in.analog);
    p.named.push_back(in);
  }
  return p;
}

void CheckDistinctChannels(const SamplingPlan& p) {
  std::set<int> seen;
  for (const service::AnalogChannel& a : p.analog) {
    if (!seen.insert(a.channel).second) {
      throw std::invalid_argument(
          "analog channel " + std::to_string(a.channel) +
          " is sampled twice: its topic and its Home Assistant id are the "
          "channel's, so give each channel once");
    }
  }
}

std::chrono::microseconds ParseInterval(double seconds) {
  // NaN needs the isfinite test, since both comparisons are false for it.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
    throw std::invalid_argument("the interval must be 0 to 86400 seconds");
  }
  // Rounded to the nearest microsecond: 0.1 gives 100000, and anything under half a microsecond
  // gives zero, which means no pause.
  return std::chrono::microseconds(std::llround(seconds * 1e6));
}

std::map<std::string, SamplingPlan> LoadPlanFile(const std::string& path,
                                                 const SamplingPlan& fallback) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the plan file " + path);
  // The last argument turns parse exceptions off: malformed text yields a discarded value, tested
  // next.
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    throw std::runtime_error("the plan file " + path +
                             " is not a JSON object of device names");
  }
  std::map<std::string, SamplingPlan> plans;
  for (const auto& [name, body] : j.items()) {
    const std::string where = "the plan file " + path + ", device " + name;
    if (!body.is_object()) throw std::runtime_error(where + ": not an object");
    SamplingPlan p = fallback;
    for (const auto& [key, v] : body.items()) {
      try {
        if (key == "ai" && v.is_array()) {
          // Both lists are cleared, as old names would otherwise be paired with the new channels.
          // An empty array thus leaves the device without analog inputs.
          p.analog.clear();
          p.named.clear();
          for (const auto& option : v) {
            if (!option.is_string()) throw std::invalid_argument("ai: strings");
            p.analog.push_back(ParseAnalogInput(option.get<std::string>()));
          }
        } else if (key == "di" && v.is_boolean()) {
          p.digitalInputs = v.get<bool>();
        } else if (key == "interval" && v.is_number()) {
          p.interval = ParseInterval(v.get<double>());
        } else {
          throw std::invalid_argument(
              "unknown or malformed '" + key +
              "' (give \"ai\": [\"CH[:RANGE]\", ...], \"di\": true, "
              "\"interval\": SECONDS)");
        }
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error(where + ": " + e.what());
      }
    }
    try {
      // Checked after all keys are read, so channels taken over from `fallback` are covered too.
      CheckDistinctChannels(p);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
    plans[name] = p;
  }
  return plans;
}

}  // namespace tavix::bridge
