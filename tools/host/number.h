// Numbers as every front end reads them, from a command line, a topic or a
// payload's text: decimal, leading zeros included ("010" is ten, never
// octal), or hexadecimal after 0x.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/argument_ranges.h"

namespace tavix::host {

// The number `text` spells, or nothing when it is not one (empty, a sign,
// a bare "0x", other characters, more than fits a long long).
std::optional<long long> ParseNumber(std::string_view text);

// "'x' is not a number (decimal, or 0x hexadecimal)"
std::string NoNumberText(std::string_view text);

// "channel: 300 is out of range 0..255"; "channel: 'x' is not a number".
std::string OutOfRange(std::string_view what, long long value, Range span);
std::string NotANumber(std::string_view what, std::string_view text);

// The number `text` spells, in `span`; throws Error (kExitUsage) with
// "WHAT: ..." otherwise.
int ReadNumber(std::string_view what, std::string_view text, Range span);

}  // namespace tavix::host
