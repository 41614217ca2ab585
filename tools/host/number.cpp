/*
 * Turns text into whole numbers and words the messages for input that is none or is out of range.
 * ReadNumber joins the steps: it parses, checks the range, and throws a usage Error naming `what`
 * if either fails.
 */
#include "host/number.h"

#include <charconv>

#include "host/exit_codes.h"

namespace tavix::host {

std::optional<long long> ParseNumber(std::string_view text) {
  int base = 10;
  // A bare "0x" loses both characters here and is then refused as empty; "0x1F" leaves "1F", read
  // as 31.
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes a sign and, in base 16, no "0x": refuse both here.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // The whole text must be used up: "12a" stops at the "a", and a number too large for long long
  // sets `ec`.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string NoNumberText(std::string_view text) {
  return "'" + std::string(text) +
         "' is not a number (decimal, or 0x hexadecimal)";
}

std::string OutOfRange(std::string_view what, long long value, Range span) {
  return std::string(what) + ": " + std::to_string(value) +
         " is out of range " + std::to_string(span.lo) + ".." +
         std::to_string(span.hi);
}

std::string NotANumber(std::string_view what, std::string_view text) {
  return std::string(what) + ": '" + std::string(text) + "' is not a number";
}

int ReadNumber(std::string_view what, std::string_view text, Range span) {
  const std::optional<long long> n = ParseNumber(text);
  if (!n)
    throw Error{kExitUsage, std::string(what) + ": " + NoNumberText(text)};
  if (!span.Contains(*n)) throw Error{kExitUsage, OutOfRange(what, *n, span)};
  return static_cast<int>(*n);
}

}  // namespace tavix::host
