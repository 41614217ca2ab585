// The Prometheus text exposition format (version 0.0.4): families, each
// with its # HELP and # TYPE lines and then its samples. The writer escapes
// what the format says to escape; it does not check names, which are the
// callers' constants (docs/metrics.md lists them), nor that a family's
// samples come together, which the callers' order makes so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::metrics {

// What a scrape is served as.
inline constexpr const char* kContentType = "text/plain; version=0.0.4";

enum class Type { kCounter, kGauge, kHistogram };

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

class Exposition {
 public:
  // Begins a family: "# HELP name help" and "# TYPE name type".
  void Family(std::string_view name, std::string_view help, Type type);
  // One sample line: name{labels} value.
  void Sample(std::string_view name, const Labels& labels, double value);
  void Sample(std::string_view name, const Labels& labels, std::uint64_t value);
  // A histogram's samples: name_bucket for each bound and +Inf (cumulative),
  // name_sum and name_count. `counts[i]` counts what fell within bounds[i]
  // and above the bound before; counts has one more, beyond every bound.
  void Histogram(std::string_view name, const Labels& labels,
                 const std::vector<double>& bounds,
                 const std::vector<std::uint64_t>& counts, double sum);

  const std::string& text() const { return text_; }

 private:
  void Line(std::string_view name, const Labels& labels,
            const std::string& value);

  std::string text_;
};

// A value as the format writes it: "NaN", "+Inf", "-Inf", integers without
// a point, else the shortest text that reads back as the same double.
std::string FormatValue(double value);
// A label value's escapes: backslash, double quote and newline.
std::string EscapeLabel(std::string_view value);
// HELP text's: backslash and newline.
std::string EscapeHelp(std::string_view text);

}  // namespace tavix::metrics
