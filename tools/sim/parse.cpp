/*
 * Turns setting texts into numbers, bytes, analog sources and faults. The larger parsers cut their
 * text at separators and hand numeric fields to ParseNumber, which checks form and range in one
 * place. Errors found here leave through Bad, which quotes the offending text, so a caller gets a
 * whole value or an exception.
 */
#include "sim/parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "sim/fault_table.h"

namespace tavix::sim {
namespace {

[[noreturn]] void Bad(const std::string& what, const std::string& text) {
  throw std::invalid_argument(what + ": \"" + text + "\"");
}

// Returns at least one part, even for an empty text, so callers may use the first unchecked. Empty
// fields are kept: "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto at = text.find(sep, from);
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

long ParseNumber(const std::string& text, long min, long max) {
  // strtol would skip leading spaces and read an empty text as 0 with *end at the terminator, so
  // both are turned away first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    Bad("not a number", text);
  }
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0' || errno == ERANGE) Bad("not a number", text);
  if (v < min || v > max) {
    Bad("out of range " + std::to_string(min) + ".." + std::to_string(max),
        text);
  }
  return v;
}

Bytes ParseHexBytes(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    // Separators are dropped wherever they stand, even inside a byte: "A 5" is A5. Only the total
    // digit count must be even.
    if (c == ' ' || c == ',' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) Bad("not hex", text);
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) Bad("not hex bytes", text);
  Bytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(
        std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

AnalogSource ParseSource(const std::string& full) {
  // A waveform's noise follows a '+': "sine:2000:1000:3000+200".
  const auto plus = full.find('+');
  const std::string text = full.substr(0, plus);
  const auto parts = Split(text, ':');
  const std::string& shape = parts[0];
  using Shape = AnalogSource::Shape;
  Shape s;
  if (shape == "sine") {
    s = Shape::Sine;
  } else if (shape == "ramp") {
    s = Shape::Ramp;
  } else if (shape == "noise") {
    s = Shape::Noise;
  } else if (shape == "pulse") {
    s = Shape::Pulse;
  } else {
    // Any other word must be a plain number, which takes neither fields nor noise.
    if (parts.size() != 1 || plus != std::string::npos) {
      Bad("not a code or waveform", full);
    }
    return AnalogSource::Fixed(
        static_cast<std::uint16_t>(ParseNumber(text, 0, 0xFFFF)));
  }
  if (parts.size() > (s == Shape::Pulse ? 5u : 4u)) {
    Bad("too many fields", full);
  }
  AnalogSource src = AnalogSource::Wave(s);
  // Fields go by position, so they can be left off only from the end: "sine::5" fails because
  // ParseNumber refuses the empty period. Those left off keep what Wave set.
  if (parts.size() > 1) {
    src.periodMs = static_cast<double>(ParseNumber(parts[1], 1, 86400000));
  }
  if (parts.size() > 2) {
    src.low = static_cast<std::uint16_t>(ParseNumber(parts[2], 0, 0xFFFF));
  }
  if (parts.size() > 3) {
    src.high = static_cast<std::uint16_t>(ParseNumber(parts[3], 0, 0xFFFF));
  }
  // A pulse is a tenth of its period unless its width is given.
  src.widthMs = parts.size() > 4
                    ? static_cast<double>(ParseNumber(parts[4], 0, 86400000))
                    : src.periodMs / 10;
  if (plus != std::string::npos) {
    src.noise = static_cast<std::uint16_t>(
        ParseNumber(full.substr(plus + 1), 0, 0xFFFF));
  }
  return src;
}

std::pair<int, AnalogSource> ParseChannelSource(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) Bad("expected CHANNEL=SOURCE", text);
  const std::string ch = text.substr(0, eq);
  // -1 lies outside the accepted 0..255, so no typed channel can be mistaken for "all".
  const int channel =
      ch == "all" ? -1 : static_cast<int>(ParseNumber(ch, 0, 255));
  return {channel, ParseSource(text.substr(eq + 1))};
}

Fault ParseFault(const std::string& text) {
  const auto fields = Split(text, ',');
  const auto eq = fields[0].find('=');
  const std::string kind = fields[0].substr(0, eq);
  const bool hasArg = eq != std::string::npos;
  const FaultEntry* entry = FindFault(kind);
  if (entry == nullptr) Bad("unknown fault", text);
  if (entry->arg.empty() && hasArg) Bad(kind + " takes no value", text);
  // A kind that takes a value may go without one only if its entry has a fallback, which then goes
  // to make. A bare "KIND=" counts as given, with an empty value.
  if (!entry->arg.empty() && !hasArg && entry->fallback.empty()) {
    Bad(kind + " needs =" + entry->arg, text);
  }
  Fault f = entry->make(hasArg ? fields[0].substr(eq + 1) : entry->fallback);

  for (std::size_t i = 1; i < fields.size(); ++i) {
    const auto e = fields[i].find('=');
    const std::string key = fields[i].substr(0, e);
    if (e == std::string::npos) Bad("expected key=value", fields[i]);
    const std::string value = fields[i].substr(e + 1);
    // cmd and times may come in either order; "times=0" is refused, since that range starts at 1.
    if (key == "cmd") {
      f.Only(static_cast<std::uint8_t>(ParseNumber(value, 0, 0xFF)));
    } else if (key == "times") {
      f.Times(static_cast<int>(ParseNumber(value, 1, 1000000000)));
    } else {
      Bad("unknown fault field", fields[i]);
    }
  }
  return f;
}

}  // namespace tavix::sim
