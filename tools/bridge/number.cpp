/*
 * Turns topic text into a number, and words the errors for text that is none or lies outside its
 * span.
 */
#include "number.h"

#include <charconv>

namespace tavix::bridge {

std::optional<long long> ParseNumber(std::string_view text) {
  int base = 10;
  // A bare "0x" stays decimal and fails at the x; "0x1F" becomes "1F" and gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Twelve digits fit a long long even in hexadecimal, at 48 bits.
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // from_chars() accepts a leading minus, so it is refused here, also after 0x.
  if (ec != std::errc() || ptr != end || text[0] == '-') return std::nullopt;
  return value;
}

std::string OutOfRange(std::string_view what, long long value,
                       cli::Range span) {
  return std::string(what) + ": " + std::to_string(value) +
         " is out of range " + std::to_string(span.lo) + ".." +
         std::to_string(span.hi);
}

std::string NotANumber(std::string_view what, std::string_view text) {
  return std::string(what) + ": '" + std::string(text) + "' is not a number";
}

}  // namespace tavix::bridge
