/*
 * Writes a Point as one line of text: measurement and tags, the fields, then the time. Line builds
 * the fields first, because a point without a writable field gives an empty string and needs
 * nothing else. Each name and text passes through Escaped with the set of characters that its
 * place in the line requires.
 */
#include "influx/line_protocol.h"

#include <charconv>
#include <cmath>

namespace tavix::influx {
namespace {

// What each part escapes with a backslash. A control character has no
// escape in the protocol: it becomes a space, escaped where spaces are.
std::string Escaped(const std::string& text, const char* special) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // This comes before the search for special characters, so that a newline in a tag becomes a
    // space and is then escaped as one. In a quoted string the space stays bare.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    for (const char* s = special; *s; ++s) {
      if (c == *s) {
        out += '\\';
        break;
      }
    }
    out += c;
  }
  return out;
}

constexpr const char* kMeasurementSpecial = ", ";
constexpr const char* kKeySpecial = ",= ";  // tag keys, tag values, field keys
constexpr const char* kStringSpecial = "\"\\";

// to_chars gives the shortest text that reads back as the same double, so 5.0 becomes "5". It
// stays a float in the protocol, as only a trailing i marks an integer.
std::string Number(double v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

bool Written(const FieldValue& v) {
  const double* d = std::get_if<double>(&v);
  return d == nullptr || std::isfinite(*d);
}

std::string Value(const FieldValue& v) {
  if (const double* d = std::get_if<double>(&v)) return Number(*d);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
    return std::to_string(*i) + "i";
  }
  return "\"" + Escaped(std::get<std::string>(v), kStringSpecial) + "\"";
}

}  // namespace

std::string Line(const Point& point) {
  std::string fields;
  for (const auto& [key, value] : point.fields) {
    if (key.empty() || !Written(value)) continue;
    fields += (fields.empty() ? "" : ",") + Escaped(key, kKeySpecial) + "=" +
              Value(value);
  }
  if (fields.empty() || point.measurement.empty()) return "";
  std::string line = Escaped(point.measurement, kMeasurementSpecial);
  for (const auto& [key, value] : point.tags) {
    // The protocol has no empty tag value, so such a tag is skipped rather than written as
    // "host=".
    if (key.empty() || value.empty()) continue;
    line += "," + Escaped(key, kKeySpecial) + "=" + Escaped(value, kKeySpecial);
  }
  return line + " " + fields + " " + std::to_string(point.nanoseconds);
}

}  // namespace tavix::influx
