// What an analog input of the simulated device reads: a fixed code, or a
// waveform over time so that a user sees the readings change.
#pragma once

#include <cstdint>
#include <random>

namespace tavix::sim {

struct AnalogSource {
  // Pulse: high for widthMs at the start of every period, low otherwise (a
  // spike when short, a square wave at half the period).
  enum class Shape { Fixed, Sine, Ramp, Noise, Pulse };
  Shape shape = Shape::Fixed;
  std::uint16_t code = 0x8000;  // Fixed
  std::uint16_t low = 0;        // waveforms swing between low and high
  std::uint16_t high = 0xFFFF;
  double periodMs = 1000;  // Sine, Ramp and Pulse
  double widthMs = 0;      // Pulse
  // Added to a waveform: uniform noise of up to this many codes either way
  // (the result kept in 0..65535), as a real sensor's.
  std::uint16_t noise = 0;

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
