// Reading a number out of a topic level: decimal, or 0x hexadecimal, as the
// tool reads its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "options.h"

namespace tavix::bridge {

// The number `text` spells, or nothing when it is not one (empty, a sign,
// other characters, more digits than fit).
std::optional<long long> ParseNumber(std::string_view text);

// "channel: 300 is out of range 0..255"; "channel: 'x' is not a number".
std::string OutOfRange(std::string_view what, long long value, cli::Range span);
std::string NotANumber(std::string_view what, std::string_view text);

}  // namespace tavix::bridge
