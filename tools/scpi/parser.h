// A line of SCPI as the instrument reads it (IEEE 488.2's program message):
// commands separated by ';', each a header and its parameters separated by
// ','. The header's mnemonics are matched against the command table
// (commands.h); the parameters are read by the readers below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/errors.h"

namespace tavix::scpi {

// Bounds on what one line may hold; more is -223 "Too much data".
inline constexpr std::size_t kMaxLineBytes = 1024;  // without the newline
inline constexpr std::size_t kMaxCommandsPerLine = 32;
inline constexpr std::size_t kMaxParameters = 8;
inline constexpr std::size_t kMaxListChannels = 64;  // in one channel list
inline constexpr std::size_t kMaxMnemonicLength = 12;

struct Unit {
  bool common = false;                  // "*IDN?"
  bool absolute = false;                // a leading ':': from the root
  bool query = false;                   // a trailing '?'
  std::vector<std::string> mnemonics;   // upper case; "*IDN" for a common one
  std::vector<std::string> parameters;  // as given, without outer blanks
};

// A failure to read, with what is wrong.
struct Fault {
  Error error = Error::kNone;
  std::string detail;
};

// The units of a line, in order, or the first fault: a unit the parser
// cannot read ends the line there (488.2: the rest of the message after a
// command error is not executed), the units before it are given.
struct Line {
  std::vector<Unit> units;
  Fault fault;
};
Line ParseLine(std::string_view text);

// --- Parameter readers: the value, or a fault naming the parameter. ---

// Decimal numeric data ("12", "-1.5e3", "+.5") or a non-decimal one
// ("#H1F", "#B101", "#Q17").
std::optional<double> ReadNumber(const std::string& text);
// An integer from lo to hi: -104 for no number, -222 out of range or not
// whole.
struct IntegerOrFault {
  long long value = 0;
  Fault fault;
};
IntegerOrFault ReadInteger(const std::string& text, long long lo, long long hi);

// "(@0,2,4:7)": the channels in the order given, a range in either
// direction, each from lo to hi; at most kMaxListChannels.
struct ChannelsOrFault {
  std::vector<int> channels;
  Fault fault;
};
ChannelsOrFault ReadChannelList(const std::string& text, int lo, int hi);

// Character data, upper case ("CONF" for "conf"), or nothing when `text` is
// no character data.
std::optional<std::string> ReadWord(const std::string& text);

}  // namespace tavix::scpi
