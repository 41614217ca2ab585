/*
 * Turns a source's settings and a time into one 16-bit code: the shape gives a fraction, which is
 * scaled between the two bounds, with noise added if asked, and clamped. The only state carried
 * from call to call is the random engine's, which the caller owns.
 */
#include "sim/analog_source.h"

#include <algorithm>
#include <cmath>

namespace tavix::sim {
namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::uint16_t Sample(const AnalogSource& s, double ms,
                     std::minstd_rand& random) {
  const double low = std::min(s.low, s.high);
  const double high = std::max(s.low, s.high);
  const double period = s.periodMs > 0 ? s.periodMs : 1000;
  double fraction = 0;  // 0 gives low, 1 gives high
  switch (s.shape) {
    case AnalogSource::Shape::Fixed:
      return s.code;
    case AnalogSource::Shape::Sine:
      fraction = 0.5 + 0.5 * std::sin(2 * kPi * ms / period);
      break;
    case AnalogSource::Shape::Ramp:
      // With a period of 1000 ms, 1250 ms gives 0.25, so a ramp over 0..65535 reads 16384.
      fraction = std::fmod(ms, period) / period;
      break;
    case AnalogSource::Shape::Noise:
      fraction = std::uniform_real_distribution<double>(0, 1)(random);
      break;
    case AnalogSource::Shape::Pulse:
      fraction = std::fmod(ms, period) < s.widthMs ? 1 : 0;
      break;
  }
  double v = std::round(low + fraction * (high - low));
  if (s.noise > 0) {
    v += std::round(
        std::uniform_real_distribution<double>(-s.noise, s.noise)(random));
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
  }
  return static_cast<std::uint16_t>(std::clamp(v, low, high));
}

}  // namespace tavix::sim
