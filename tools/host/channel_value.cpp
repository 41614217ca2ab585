// The one conversion of a reading: input code to millivolts through the
// library's Tavix_ADV, millivolts to the unit through the channel's scale.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/argument_ranges.h"
#include "host/channels.h"
#include "tavix.h"

namespace tavix::host {

double Scale::Apply(double x) const {
  // Fewer than two points span no segment, so an empty or one-point table falls back to the
  // straight line.
  if (table.size() < 2) return gain * x + offset;
  // The segment that holds x; below the first point the first segment,
  // above the last the last one, each extended.
  auto upper = std::upper_bound(
      table.begin() + 1, table.end() - 1, x,
      [](double v, const std::pair<double, double>& p) { return v < p.first; });
  // The search leaves out the first and last points, so `upper` is at least the second point and
  // at most the last, and `upper - 1` exists. With points (0, 0), (1000, 10), (2000, 40), an x of
  // 1500 gives 10 + 500 * 30 / 1000 = 25, and 2500 extends the same segment to 55.
  const auto& [x1, y1] = *upper;
  const auto& [x0, y0] = *(upper - 1);
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// The table plays no part here. A gain of 0 gives an infinity or NaN, which OutputCode turns into
// no code.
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
    // The range check above means InputValue has a value to dereference.
    const double v = *InputValue(in, codes[i]);
    sum += v;
    // The first value seeds both extremes; starting from the default 0 would give a minimum of 0
    // for readings that are all positive.
    s.min = i == 0 ? v : std::min(s.min, v);
    s.max = i == 0 ? v : std::max(s.max, v);
  }
  s.mean = sum / static_cast<double>(codes.size());
  return s;
}

std::vector<service::AnalogChannel> SweepChannels(
    const std::vector<InputChannel>& inputs) {
  std::vector<service::AnalogChannel> sweep;
  for (const InputChannel& in : inputs) {
    // An average below 1 still takes one conversion. ReadingsOf applies the same floor, and the
    // two must agree or codes land on the wrong input.
    sweep.insert(sweep.end(), static_cast<std::size_t>(std::max(in.average, 1)),
                 in.analog);
  }
  return sweep;
}

std::vector<InputReading> ReadingsOf(const std::vector<InputChannel>& inputs,
                                     const std::vector<std::int32_t>& codes) {
  std::vector<InputReading> readings;
  readings.reserve(inputs.size());
  // This index runs on across the inputs and is not reset: with averages 2 and 3, the first input
  // takes codes 0 and 1, the second 2 to 4.
  std::size_t next = 0;
  std::vector<int> conversions;
  for (const InputChannel& in : inputs) {
    InputReading r;
    conversions.clear();
    for (int i = 0; i < std::max(in.average, 1); ++i, ++next) {
      const std::int32_t code =
          next < codes.size() ? codes[next] : TAVIX_ERR_LINK;
      // The first failure sticks, while the loop still steps past the input's other codes: 5, -1,
      // 7 leaves -1 and no value.
      if (r.ok()) r.code = code;
      conversions.push_back(code);
    }
    if (r.ok()) r.value = Summarise(in, conversions);
    readings.push_back(r);
  }
  return readings;
}

std::optional<int> OutputCode(const OutputChannel& out, double value) {
  const double raw = std::round(out.scale.Invert(value));
  // Rounding comes first, so a value less than half a step outside a bound still gets that bound's
  // code. The check precedes the cast because converting a double that int cannot hold is
  // undefined.
  if (!std::isfinite(raw) || raw < kValueRange.lo || raw > kValueRange.hi) {
    return std::nullopt;
  }
  return static_cast<int>(raw);
}

service::SafeValues SafeValuesOf(const ChannelList& list) {
  service::SafeValues v;
  for (const DigitalLine& line : list.digitalOutputs) {
    if (!line.safe) continue;
    const auto bit = static_cast<std::uint8_t>(1u << line.bit);
    // The mask marks the lines that declare a safe value, the bits those whose value is 1: bit 3
    // safe at 1 and bit 5 safe at 0 add 0x28 to the mask and 0x08 to the bits.
    v.digitalMask |= bit;
    if (*line.safe) v.digitalBits |= bit;
  }
  for (const OutputChannel& out : list.outputs) {
    if (!out.safe) continue;
    // The file's check made sure the value has a code.
    v.analog.push_back(
        {out.channel, out.setting, OutputCode(out, *out.safe).value_or(0)});
  }
  return v;
}

}  // namespace tavix::host
