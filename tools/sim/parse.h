// Text forms of the simulator's settings, as tavix-sim takes them on its
// command line. Each parser throws std::invalid_argument with a message
// fit for the user when the text does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sim/analog_source.h"
#include "sim/fault.h"

namespace tavix::sim {

// A whole number in decimal or with 0x in hex, from `min` to `max`.
long ParseNumber(const std::string& text, long min, long max);

// "A5 5A FF", "A55AFF" or "a5,5a": bytes in hex.
Bytes ParseHexBytes(const std::string& text);

// "1234", "0x8000", or a waveform "sine|ramp|noise[:PERIOD_MS[:LOW[:HIGH]]]".
AnalogSource ParseSource(const std::string& text);

// "CH=SOURCE" for one channel; CH "all" (returned as -1) for every one.
std::pair<int, AnalogSource> ParseChannelSource(const std::string& text);

// "KIND[=ARG][,cmd=CODE][,times=N]", with KIND and ARG as FaultTable()
// lists them.
Fault ParseFault(const std::string& text);

}  // namespace tavix::sim
