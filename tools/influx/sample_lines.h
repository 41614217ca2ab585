// A device's readings as line protocol: a measurement per device (its
// short name, as its files are named), tagged with the device and the host,
// a field per input named as the channel list names it, in its unit (an
// input without a range: its code, an integer), and `di` for the digital
// inputs. A failed reading is left out of its line; a sweep of failures
// gives no line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/channels.h"
#include "influx/line_protocol.h"
#include "service/history.h"

namespace tavix::influx {

struct Series {
  std::string measurement;
  std::vector<std::pair<std::string, std::string>> tags;
};

// measurement = `device`; tags device=`device`, host=`host`.
Series DeviceSeries(const std::string& device, const std::string& host);

// One sweep's line (empty when nothing in it was read), at `nanoseconds`
// since the Unix epoch.
std::string SampleLine(const Series& series,
                       const std::vector<host::InputChannel>& inputs,
                       const service::Sample& sample, std::int64_t nanoseconds);

// An input's field: its value in the unit, or its code without a range.
FieldValue InputField(const host::InputReading& reading);

}  // namespace tavix::influx
