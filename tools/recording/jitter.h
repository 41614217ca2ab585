// How far the measured intervals between sweeps strayed from the one asked
// for: median, 99th percentile and worst absolute deviation, in bounded
// memory (a histogram, so a week of sweeps costs what a minute does).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavix::recording {

struct JitterSummary {
  std::uint64_t intervals = 0;
  double target = 0;  // seconds asked for (--interval)
  // Absolute deviations from target, in seconds; 0 when intervals == 0.
  double median = 0, p99 = 0, worst = 0;
};

nlohmann::json ToJson(const JitterSummary& s);
// "jitter: median 0.000120 s, p99 0.000800 s, worst 0.004100 s (500 intervals
// against 0.010000 s)"
std::string Describe(const JitterSummary& s);

class Jitter {
 public:
  explicit Jitter(double targetSeconds);
  void Add(double intervalSeconds);
  JitterSummary Summary() const;

  // Resolution: 1 us below 1 ms, 10 us below 10 ms, 1 ms below 10 s;
  // deviations beyond count in the last bucket (the worst is exact).
  static double BucketWidth(double deviation);

 private:
  static std::size_t Bucket(double deviation);
  static double BucketTop(std::size_t bucket);
  double Quantile(double q) const;

  double target_;
  std::vector<std::uint64_t> counts_;
  std::uint64_t total_ = 0;
  double worst_ = 0;
};

}  // namespace tavix::recording
