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

}  // namespace tavix::recording
