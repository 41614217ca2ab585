/*
 * Turns a system clock time into UTC text, and a count of seconds into fixed-point text. Split
 * cuts the time into whole seconds and microseconds, Format writes the whole seconds by a strftime
 * pattern, and IsoUtc appends the fraction itself, as strftime has no field for one.
 */
#include "host/time_text.h"

#include <cstdio>
#include <ctime>

namespace tavix::host {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Splits into whole seconds since 1970 and the microseconds within them,
// both rounded towards the past (also before 1970).
void Split(std::chrono::system_clock::time_point t, std::time_t* whole,
           long* micros) {
  const auto us = std::chrono::floor<microseconds>(t).time_since_epoch();
  // Rounding down keeps the rest in 0..999999: 0.25 s before 1970 gives -1 and 750000, so the
  // fraction never carries a minus sign.
  const auto s = std::chrono::floor<seconds>(us);
  *whole = static_cast<std::time_t>(s.count());
  *micros = static_cast<long>((us - s).count());
}

std::string Format(std::time_t whole, const char* format) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &whole);
#else
  gmtime_r(&whole, &tm);
#endif
  char text[40];
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the string
  // is built from the length.
  const std::size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point t) {
  std::time_t whole = 0;
  long micros = 0;
  Split(t, &whole, &micros);
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, ".%06ldZ", micros);
  return Format(whole, "%Y-%m-%dT%H:%M:%S") + fraction;
}

std::string SecondsText(double seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

std::string FileStamp(std::chrono::system_clock::time_point t) {
  std::time_t whole = 0;
  long micros = 0;
  Split(t, &whole, &micros);
  return Format(whole, "%Y-%m-%dT%H-%M-%SZ");
}

}  // namespace tavix::host
