// What an analog input of the simulated device reads: a fixed code, or a
// waveform over time so that a user sees the readings change.
#pragma once

#include <cstdint>
#include <random>

namespace tavix::sim {

struct AnalogSource {
  enum class Shape { Fixed, Sine, Ramp, Noise };
  Shape shape = Shape::Fixed;
  std::uint16_t code = 0x8000;  // Fixed
  std::uint16_t low = 0;        // waveforms swing between low and high
  std::uint16_t high = 0xFFFF;
  double periodMs = 1000;  // Sine and Ramp

  static AnalogSource Fixed(std::uint16_t c) {
    AnalogSource s;
    s.code = c;
    return s;
  }
  static AnalogSource Wave(Shape shape, double periodMs = 1000,
                           std::uint16_t low = 0, std::uint16_t high = 0xFFFF) {
    AnalogSource s;
    s.shape = shape;
    s.periodMs = periodMs;
    s.low = low;
    s.high = high;
    return s;
  }
};

// The code the source gives `ms` milliseconds after the device started;
// Noise draws from `random`.
std::uint16_t Sample(const AnalogSource& source, double ms,
                     std::minstd_rand& random);

}  // namespace tavix::sim
