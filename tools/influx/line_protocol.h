// InfluxDB line protocol: one point a line,
//   measurement,tag=value,... field=value,... time
// as InfluxDB 1.x and 2.x, VictoriaMetrics and Telegraf read it. Names and
// tag values are escaped here; a line never holds a newline.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::influx {

// A float ("1.5"), an integer ("3i") or a string ("\"up\"").
using FieldValue = std::variant<double, std::int64_t, std::string>;

struct Point {
  std::string measurement;
  std::vector<std::pair<std::string, std::string>>
      tags;  // empty values left out
  std::vector<std::pair<std::string, FieldValue>> fields;
  std::int64_t nanoseconds = 0;  // since the Unix epoch
};

// The point as one line without its newline; empty when it has no field to
// write (a float that is not finite is left out, as the protocol has no
// such value).
std::string Line(const Point& point);

}  // namespace tavix::influx
