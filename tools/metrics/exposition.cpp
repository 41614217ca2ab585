/*
 * Builds the Prometheus text by appending to one string. Family writes a header, and Sample and
 * Histogram bring their numbers to text and pass them to Line, which alone writes sample lines.
 * Nothing is reordered, so the order of calls is the order of the output.
 */
#include "metrics/exposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavix::metrics {

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Whole numbers below 1e15 are written in full: 1234567 stays "1234567", where %g at precision 6
  // would give an exponent.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // The shortest of these precisions that reads back exactly.
  for (int precision = 6; precision <= 17; ++precision) {
    // 0.1 reads back at precision 6 and ends the loop; 0.1 + 0.2 needs all 17 digits, which
    // suffice for any finite double.
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

namespace {

// One pass over the input, so a backslash added here is not escaped again. Quotes matter only in
// label values, which stand between quotes.
std::string Escape(std::string_view in, bool quotes) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

std::string EscapeLabel(std::string_view value) { return Escape(value, true); }
std::string EscapeHelp(std::string_view text) { return Escape(text, false); }

void Exposition::Family(std::string_view name, std::string_view help,
                        Type type) {
  text_.append("# HELP ").append(name).append(" ");
  text_.append(EscapeHelp(help)).append("\n# TYPE ").append(name);
  text_.append(" ").append(TypeName(type)).append("\n");
}

void Exposition::Line(std::string_view name, const Labels& labels,
                      const std::string& value) {
  text_.append(name);
  if (!labels.empty()) {
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_.append(labels[i].first).append("=\"");
      text_.append(EscapeLabel(labels[i].second)).append("\"");
    }
    text_ += '}';
  }
  text_.append(" ").append(value).append("\n");
}

void Exposition::Sample(std::string_view name, const Labels& labels,
                        double value) {
  Line(name, labels, FormatValue(value));
}

void Exposition::Sample(std::string_view name, const Labels& labels,
                        std::uint64_t value) {
  Line(name, labels, std::to_string(value));
}

void Exposition::Histogram(std::string_view name, const Labels& labels,
                           const std::vector<double>& bounds,
                           const std::vector<std::uint64_t>& counts,
                           double sum) {
  const std::string base(name);
  Labels withLe = labels;
  // "le" goes last so that back() reaches it for each bucket.
  withLe.emplace_back("le", "");
  std::uint64_t total = 0;
  // One round more than there are bounds, for +Inf: bounds {0.1, 1} with counts {2, 3, 1} give
  // buckets 2, 5 and 6, and a _count of 6.
  for (std::size_t i = 0; i <= bounds.size(); ++i) {
    if (i < counts.size()) total += counts[i];
    const std::string le = i < bounds.size() ? FormatValue(bounds[i]) : "+Inf";
    // A view of this round's string: Line must copy it out before the round ends.
    withLe.back().second = le;
    Line(base + "_bucket", withLe, std::to_string(total));
  }
  Line(base + "_sum", labels, FormatValue(sum));
  Line(base + "_count", labels, std::to_string(total));
}

}  // namespace tavix::metrics
