/*
 * Reads a line into units of header and parameters, and reads parameter texts as numbers, channel
 * lists or words. A line is checked for length and characters, split at ';', and each piece is
 * then divided into a header and parameters split at ','. The same splitter serves lines,
 * parameters and channel lists, so a separator inside quotes or parentheses stays with its text.
 * The parameter readers are separate calls on the stored strings and report bad input by an empty
 * optional or a fault. No state is kept between calls.
 */
#include "scpi/parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tavix::scpi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(c));
  return out;
}

Fault Syntax(std::string detail) { return {Error::kSyntax, std::move(detail)}; }

// Splits at `separator` outside quotes and parentheses; a fault for an
// unclosed quote or unbalanced parentheses.
std::optional<std::vector<std::string_view>> Split(std::string_view text,
                                                   char separator,
                                                   Fault* fault) {
  std::vector<std::string_view> parts;
  char quote = 0;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // In 'it''s;on' the first of the two inner quotes closes the string and the second opens it
      // again, so the ';' is still inside.
      if (c == quote) quote = 0;  // a doubled quote reopens at once
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Tested at each ')' because ")(" would end with a depth of 0 and pass the check after the
      // loop.
      if (--depth < 0) {
        *fault = Syntax("unbalanced parentheses");
        return std::nullopt;
      }
    } else if (c == separator && depth == 0) {
      // At ',' the text "(@0,2),5" gives "(@0,2)" and "5": the inner comma is at depth 1.
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quote != 0) {
    *fault = Syntax("unterminated string");
    return std::nullopt;
  }
  if (depth != 0) {
    *fault = Syntax("unbalanced parentheses");
    return std::nullopt;
  }
  // The last part has no separator behind it. Empty text therefore gives one empty part, not none.
  parts.push_back(text.substr(start));
  return parts;
}

// "MEAS:VOLT:DC?", ":SYST:ERR?", "*IDN?" into `unit`.
Fault ReadHeader(std::string_view header, Unit* unit) {
  // Taken off first, so that the checks below see only the name and need no case for '?'.
  if (!header.empty() && header.back() == '?') {
    unit->query = true;
    header.remove_suffix(1);
  }
  if (!header.empty() && header.front() == '*') {
    unit->common = true;
    const std::string_view name = header.substr(1);
    if (name.empty() || name.size() > kMaxMnemonicLength) {
      return Syntax("a common command is '*' and a name");
    }
    for (const char c : name) {
      if (!IsAlpha(c)) return Syntax("a common command is '*' and letters");
    }
    unit->mnemonics.push_back("*" + Upper(name));
    return {};
  }
  if (!header.empty() && header.front() == ':') {
    unit->absolute = true;
    header.remove_prefix(1);
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = header.find(':', start);
    const std::string_view m = header.substr(
        start, colon == std::string_view::npos ? colon : colon - start);
    // An empty mnemonic covers "A::B", a ':' at the end, and a header that is only ":" or "?".
    if (m.empty() || !IsAlpha(m.front())) {
      return Syntax("a header is mnemonics separated by ':'");
    }
    for (const char c : m) {
      if (!IsAlpha(c) && !IsDigit(c) && c != '_') {
        return Syntax("'" + std::string(1, c) + "' in a header");
      }
    }
    if (m.size() > kMaxMnemonicLength) {
      return Syntax("a mnemonic longer than " +
                    std::to_string(kMaxMnemonicLength) + " characters");
    }
    unit->mnemonics.push_back(Upper(m));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return {};
}

}  // namespace

Line ParseLine(std::string_view text) {
  Line line;
  if (text.size() > kMaxLineBytes) {
    line.fault = {
        Error::kInputBufferOverrun,
        "a line longer than " + std::to_string(kMaxLineBytes) + " bytes"};
    return line;
  }
  // Tab and carriage return pass because they count as blanks later, so a line ended by CR LF
  // reads like one ended by LF. As only ASCII remains, Upper() never hands toupper() a negative
  // value from a header.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r') || u >= 0x7F) {
      line.fault = Syntax("a character outside printable ASCII");
      return line;
    }
  }
  const auto units = Split(text, ';', &line.fault);
  // The whole line is split before any unit is read, so an open string or unbalanced parentheses
  // anywhere leave no units at all, not even those in front.
  if (!units) return line;
  for (std::string_view part : *units) {
    part = Trim(part);
    // An empty line, ";;" or a ';' at the end is no fault, and blank pieces do not count towards
    // the limit.
    if (part.empty()) continue;
    if (line.units.size() == kMaxCommandsPerLine) {
      line.fault = {Error::kTooMuchData,
                    "more than " + std::to_string(kMaxCommandsPerLine) +
                        " commands on a line"};
      return line;
    }
    std::size_t end = 0;
    while (end < part.size() && !IsBlank(part[end])) ++end;
    Unit unit;
    // The unit is local and joins the line only after its parameters are read, so a half-read
    // command is never handed out.
    line.fault = ReadHeader(part.substr(0, end), &unit);
    if (line.fault.error != Error::kNone) return line;
    const std::string_view rest = Trim(part.substr(end));
    if (!rest.empty()) {
      const auto params = Split(rest, ',', &line.fault);
      if (!params) return line;
      if (params->size() > kMaxParameters) {
        line.fault = {
            Error::kParameterNotAllowed,
            "more than " + std::to_string(kMaxParameters) + " parameters"};
        return line;
      }
      for (const std::string_view p : *params) {
        const std::string_view value = Trim(p);
        // Catches "1,,2" and a comma at the end, which Split() returns as empty parts.
        if (value.empty()) {
          line.fault = Syntax("an empty parameter");
          return line;
        }
        unit.parameters.emplace_back(value);
      }
    }
    line.units.push_back(std::move(unit));
  }
  return line;
}

std::optional<double> ReadNumber(const std::string& text) {
  // "#H" without digits is too short for this branch and fails below, where no digit is found.
  if (text.size() > 2 && text[0] == '#') {
    const char base = static_cast<char>(std::toupper(text[1]));
    const int radix = base == 'H' ? 16 : base == 'B' ? 2 : base == 'Q' ? 8 : 0;
    // With at most 32 digits even a hexadecimal value stays below 2^128, well within a double, so
    // this branch needs no check for infinity.
    if (radix == 0 || text.size() > 2 + 32) return std::nullopt;
    double value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const char c = static_cast<char>(std::toupper(text[i]));
      // 99 is above every radix, so the one comparison below refuses both foreign characters and
      // digits too large for the base, such as the 2 in "#B2".
      const int digit = IsDigit(c)               ? c - '0'
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : 99;
      if (digit >= radix) return std::nullopt;
      // "#H1F" goes from 1 to 1 * 16 + 15 = 31.
      value = value * radix + digit;
    }
    return value;
  }
  // [+-] digits [. digits] [E [+-] digits], at least one digit before the E.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "+" do not.
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  // Refuses trailing text such as "12V". The form is checked by hand because strtod() alone would
  // also take "inf", "nan", "0x1F" and leading blanks.
  if (i != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  // "1E999" has a valid form but overflows to infinity.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

IntegerOrFault ReadInteger(const std::string& text, long long lo,
                           long long hi) {
  IntegerOrFault r;
  const auto number = ReadNumber(text);
  if (!number) {
    r.fault = {Error::kDataType, "'" + text + "' is no number"};
    return r;
  }
  // The value counts, not its spelling: "1.2e1" is accepted as 12, while "2.5" is out of range.
  // The test must precede the cast below, as converting a double that does not fit the integer
  // type is undefined.
  if (*number != std::floor(*number) || *number < static_cast<double>(lo) ||
      *number > static_cast<double>(hi)) {
    r.fault = {Error::kDataOutOfRange, text + " is not a whole number from " +
                                           std::to_string(lo) + " to " +
                                           std::to_string(hi)};
    return r;
  }
  r.value = static_cast<long long>(*number);
  return r;
}

ChannelsOrFault ReadChannelList(const std::string& text, int lo, int hi) {
  ChannelsOrFault r;
  const std::string_view t = Trim(text);
  if (t.size() < 3 || t.substr(0, 2) != "(@" || t.back() != ')') {
    r.fault = {Error::kDataType, "a channel list is (@0,2,4:7)"};
    return r;
  }
  Fault fault;
  // Drops the leading "(@" and the final ')', three characters: "(@0,2)" has six and leaves "0,2".
  const auto entries = Split(t.substr(2, t.size() - 3), ',', &fault);
  if (!entries) {
    r.fault = fault;
    return r;
  }
  for (const std::string_view entry : *entries) {
    const std::size_t colon = entry.find(':');
    const std::string first(Trim(entry.substr(0, colon)));
    const std::string last(colon == std::string_view::npos
                               ? first
                               : std::string(Trim(entry.substr(colon + 1))));
    int ends[2] = {0, 0};
    // A single channel is treated as a range whose two ends are equal.
    const std::string* texts[2] = {&first, &last};
    for (int k = 0; k < 2; ++k) {
      const IntegerOrFault n = ReadInteger(*texts[k], lo, hi);
      if (n.fault.error != Error::kNone) {
        // A text that is no number means the list itself is malformed, so it becomes a syntax
        // error. "(@)" ends up here too, through its one empty entry.
        r.fault =
            n.fault.error == Error::kDataType
                ? Fault{Error::kSyntax, "a channel list is (@0,2,4:7)"}
                : Fault{Error::kDataOutOfRange,
                        "channel " + *texts[k] + " is not " +
                            std::to_string(lo) + ".." + std::to_string(hi)};
        // Channels of earlier entries may still be in the result, so the fault has to be looked at
        // before the list.
        return r;
      }
      ends[k] = static_cast<int>(n.value);
    }
    const int step = ends[1] >= ends[0] ? 1 : -1;
    // The end is tested after the channel is added, so both ends are included: "7:4" gives 7, 6,
    // 5, 4 and "3:3" just 3. The limit inside the loop also stops a very wide range early.
    for (int c = ends[0];; c += step) {
      if (r.channels.size() == kMaxListChannels) {
        r.fault = {Error::kTooMuchData, "more than " +
                                            std::to_string(kMaxListChannels) +
                                            " channels in a list"};
        r.channels.clear();
        return r;
      }
      r.channels.push_back(c);
      if (c == ends[1]) break;
    }
  }
  return r;
}

std::optional<std::string> ReadWord(const std::string& text) {
  // The first character must be a letter, so "4W" is no word although digits may follow later.
  if (text.empty() || !IsAlpha(text.front())) return std::nullopt;
  for (const char c : text) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '_') return std::nullopt;
  }
  return Upper(text);
}

}  // namespace tavix::scpi
