/*
 * Builds the JSON parts that log formats share and decides from them whether a run may continue an
 * existing file. AppendMismatch compares the channels and the device id only; it walks the
 * channels with Difference, which stops at the first difference and names it by its path. An empty
 * string means agreement at each level.
 */
#include "recording/metadata.h"

#include "host/time_text.h"

namespace tavix::recording {

nlohmann::json ColumnsJson(const Layout& layout) {
  nlohmann::json columns = nlohmann::json::array();
  for (const FixedColumn& c : kFixedColumns) {
    columns.push_back({{"name", c.name}, {"unit", c.unit}});
  }
  for (const ValueColumn& v : layout.values) {
    columns.push_back({{"name", v.name}, {"unit", v.unit}});
    // The error entry directly follows its value's: "ai0", then "ai0_error".
    if (v.hasError) {
      columns.push_back({{"name", ErrorColumnName(v)}, {"unit", kErrorUnit}});
    }
  }
  return columns;
}

nlohmann::json ToJson(const Gap& gap) {
  return {{"start_utc", host::IsoUtc(gap.startUtc)},
          {"end_utc", host::IsoUtc(gap.endUtc)},
          {"start_monotonic", gap.startMonotonic},
          {"end_monotonic", gap.endMonotonic},
          {"reason", gap.reason}};
}

nlohmann::json ToJson(const Event& event) {
  return {{"utc", host::IsoUtc(event.utc)},
          {"monotonic", event.monotonic},
          {"kind", event.kind},
          {"detail", event.detail}};
}

namespace {

// Each level adds its key or index to `where`: from "channels", with [{"range": 1}] against
// [{"range": 3}], the result is "channels[0].range: 1 in the file, 3 in this run".
std::string Difference(const std::string& where, const nlohmann::json& a,
                       const nlohmann::json& b) {
  if (a == b) return "";
  if (a.is_object() && b.is_object()) {
    for (const auto& [key, value] : a.items()) {
      const std::string d = Difference(where + "." + key, value,
                                       b.contains(key) ? b.at(key) : nullptr);
      if (!d.empty()) return d;
    }
    // The first loop has compared the shared keys and those only in the file; what is left are
    // keys only this run has, shown as "none in the file".
    for (const auto& [key, value] : b.items()) {
      if (!a.contains(key))
        return Difference(where + "." + key, nullptr, value);
    }
    return "";
  }
  // Arrays of unequal length are not matched item by item; they fall through to the message below,
  // each shown whole but cut at 80 bytes.
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string d =
          Difference(where + "[" + std::to_string(i) + "]", a[i], b[i]);
      if (!d.empty()) return d;
    }
    return "";
  }
  const auto text = [](const nlohmann::json& j) {
    return j.is_null() ? std::string("none") : j.dump().substr(0, 80);
  };
  return where + ": " + text(a) + " in the file, " + text(b) + " in this run";
}

}  // namespace

std::string AppendMismatch(const nlohmann::json& before,
                           const nlohmann::json& now) {
  // Outlives the lambda's calls, because `at` hands out references to it. Channels missing on both
  // sides compare as null with null and so agree.
  const nlohmann::json none;
  const auto at = [&none](const nlohmann::json& j,
                          const char* key) -> const nlohmann::json& {
    return j.contains(key) ? j.at(key) : none;
  };
  std::string d =
      Difference("channels", at(before, "channels"), at(now, "channels"));
  if (!d.empty()) return d;
  // A device that never answered has no id (0) yet: nothing to compare.
  const nlohmann::json& was = at(before, "device_id");
  const nlohmann::json& is = at(now, "device_id");
  if (was.is_number() && is.is_number() && was != 0 && is != 0 && was != is) {
    return "device_id: " + was.dump() + " in the file, " + is.dump() +
           " in this run (another device)";
  }
  return "";
}

Event AppendedRun(const nlohmann::json& now, std::uint64_t firstSeq) {
  // The detail is this object dumped to text, so a reader has to parse it a second time. Keys that
  // `now` lacks are left out, not written as null.
  nlohmann::json run = {{"first_seq", firstSeq}};
  for (const char* key : {"start_utc", "port", "device_id", "info_word",
                          "tool_version", "interval_s"}) {
    if (now.contains(key)) run[key] = now.at(key);
  }
  // The monotonic clock starts again with the run: its time 0.
  return Event{WallClock::now(), 0, "appended", run.dump()};
}

}  // namespace tavix::recording
