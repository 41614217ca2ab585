/*
 * Builds a Point from one sweep of a device and lets Line turn it into text. Failed readings add
 * no field, so a sweep with nothing read ends as the empty string that Line gives for a point
 * without fields.
 */
#include "influx/sample_lines.h"

namespace tavix::influx {

Series DeviceSeries(const std::string& device, const std::string& host) {
  return {device, {{"device", device}, {"host", host}}};
}

FieldValue InputField(const host::InputReading& reading) {
  if (reading.value) return reading.value->mean;
  return static_cast<std::int64_t>(reading.code);
}

std::string SampleLine(const Series& series,
                       const std::vector<host::InputChannel>& inputs,
                       const service::Sample& sample,
                       std::int64_t nanoseconds) {
  Point p{series.measurement, series.tags, {}, nanoseconds};
  const std::vector<host::InputReading> readings =
      host::ReadingsOf(inputs, sample.analog);
  // Readings are matched to inputs by index, and the loop ends with the shorter list.
  for (std::size_t i = 0; i < inputs.size() && i < readings.size(); ++i) {
    if (readings[i].ok())
      p.fields.emplace_back(inputs[i].name, InputField(readings[i]));
  }
  // A negative value stands for no digital reading and is left out, while 0 is a real state and is
  // written.
  if (sample.digital >= 0) {
    p.fields.emplace_back("di", static_cast<std::int64_t>(sample.digital));
  }
  return Line(p);
}

}  // namespace tavix::influx
