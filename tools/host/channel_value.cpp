// The one conversion of a reading: input code to millivolts through the
// library's Tavix_ADV, millivolts to the unit through the channel's scale.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "argument_ranges.h"
#include "channels.h"
#include "tavix.h"

namespace tavix::host {

double Scale::Apply(double x) const {
  if (table.size() < 2) return gain * x + offset;
  // The segment that holds x; below the first point the first segment,
  // above the last the last one, each extended.
  auto upper = std::upper_bound(
      table.begin() + 1, table.end() - 1, x,
      [](double v, const std::pair<double, double>& p) { return v < p.first; });
  const auto& [x1, y1] = *upper;
  const auto& [x0, y0] = *(upper - 1);
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

double Scale::Invert(double value) const { return (value - offset) / gain; }

std::optional<double> InputValue(const InputChannel& in, int code) {
  if (!in.analog.range) return std::nullopt;
  return in.scale.Apply(Tavix_ADV(*in.analog.range, code));
}

std::string FormatValue(const InputChannel& in, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", in.decimals, value);
  return text;
}

std::optional<InputSummary> Summarise(const InputChannel& in,
                                      const std::vector<int>& codes) {
  if (!in.analog.range || codes.empty()) return std::nullopt;
  InputSummary s;
  double sum = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const double v = *InputValue(in, codes[i]);
    sum += v;
    s.min = i == 0 ? v : std::min(s.min, v);
    s.max = i == 0 ? v : std::max(s.max, v);
  }
  s.mean = sum / static_cast<double>(codes.size());
  return s;
}

std::optional<int> OutputCode(const OutputChannel& out, double value) {
  const double raw = std::round(out.scale.Invert(value));
  if (!std::isfinite(raw) || raw < kValueRange.lo || raw > kValueRange.hi) {
    return std::nullopt;
  }
  return static_cast<int>(raw);
}

}  // namespace tavix::host
