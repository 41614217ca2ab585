// Why a device could not be opened, found by looking at it: the one
// diagnosis behind Tavix_DescribeOpenFailure. It never takes the device's
// lock and never changes its line settings.
#pragma once

#include <cstdint>
#include <string>

namespace tavix::sys {

// A `baud` of kLookOnly asks for the look alone, opening nothing.
constexpr std::uint32_t kLookOnly = 0;

// "cannot open <path>: <which problem>: <details>", then a line on how port
// numbers name devices on this machine. `baud` is the rate the open asked
// for, named when the device refused the line settings. With kLookOnly,
// what can be seen without opening the device (also who has it open), and
// an empty text when that finds nothing in the way.
std::string DescribeOpenFailure(const char* path, std::uint32_t baud);

}  // namespace tavix::sys
