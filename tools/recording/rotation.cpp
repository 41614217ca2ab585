/*
 * Turns a --rotate text into a Rotation and computes the clock boundaries that follow from it.
 * ParseRotation splits the leading digits from the unit, looks the unit up in kUnits and leaves
 * through Bad for anything it does not take. The periods it returns divide a day, which
 * NextBoundary relies on.
 */
#include "recording/rotation.h"

#include <cctype>
#include <limits>
#include <stdexcept>

namespace tavix::recording {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::uint64_t kMinBytes = 1000;  // below that, a file per row

struct Unit {
  const char* suffix;
  std::uint64_t factor;
  bool size;
};
// Longest suffixes first where one ends another ("min" before "s").
constexpr Unit kUnits[] = {
    {"min", 60, false},  {"h", 3600, false},         {"s", 1, false},
    {"KiB", 1024, true}, {"MiB", 1024 * 1024, true}, {"GiB", 1u << 30, true},
    {"KB", 1000, true},  {"MB", 1000 * 1000, true},  {"GB", 1000000000, true},
    {"B", 1, true},
};

[[noreturn]] void Bad(const std::string& text, const std::string& why) {
  throw std::invalid_argument(
      "--rotate: '" + text + "' " + why +
      " (a period that divides a day: 1h, 15min, 1min, 30s; or a size: "
      "100MB, 2KB, 1MiB; K = 1000, Ki = 1024)");
}

}  // namespace

Rotation ParseRotation(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[digits]))) {
    ++digits;
  }
  // At most 12 digits always fit std::stoull, so it cannot throw an error of its own here.
  if (digits == 0 || digits > 12) Bad(text, "is not a number with a unit");
  const std::uint64_t n = std::stoull(text.substr(0, digits));
  const std::string suffix = text.substr(digits);
  for (const Unit& u : kUnits) {
    // The whole suffix has to match, case included: "1mb" has no known unit.
    if (suffix != u.suffix) continue;
    if (n == 0) Bad(text, "is zero");
    // Tested by division, since the product itself could wrap: 20000000000GiB would pass 2^64.
    if (n > std::numeric_limits<std::uint64_t>::max() / u.factor) {
      Bad(text, "is too large");
    }
    Rotation r;
    if (u.size) {
      r.kind = Rotation::Kind::kSize;
      r.bytes = n * u.factor;
      if (r.bytes < kMinBytes) Bad(text, "is smaller than 1KB");
    } else {
      const std::uint64_t s = n * u.factor;
      // 15min is 900 s and leaves no remainder; 7min is 420 s, leaves 300 and is refused. Zero was
      // refused above, so the remainder is defined.
      if (s > kDay || kDay % s != 0) Bad(text, "does not divide a day");
      r.kind = Rotation::Kind::kClock;
      r.period = std::chrono::seconds(s);
    }
    return r;
  }
  Bad(text, "has no known unit");
}

std::chrono::system_clock::time_point NextBoundary(
    std::chrono::system_clock::time_point t, std::chrono::seconds period) {
  // The period must not be zero, as a default Rotation's is. At exactly 14:00:00 with 1h, `whole`
  // is 14:00 and the result 15:00, so the boundary is strictly later.
  const auto since =
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch();
  // Periods divide a day and the epoch is a midnight UTC: boundaries since
  // the epoch are boundaries of the UTC clock (leap seconds aside).
  const auto whole = since - since % period;
  return std::chrono::system_clock::time_point(whole + period);
}

}  // namespace tavix::recording
