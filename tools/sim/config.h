// How a simulated device is set up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/analog_source.h"
#include "sim/fault.h"

namespace tavix::sim {

struct Config {
  std::uint16_t deviceId = 1;       // Info, data bytes 0 and 1
  std::uint16_t infoWord = 0x0100;  // Info, data bytes 2 and 3

  // Channels 0 to n-1 exist; a command for another channel is refused.
  int analogInputs = 16;
  int analogOutputs = 16;
  AnalogSource defaultInput;           // every input not listed below
  std::map<int, AnalogSource> inputs;  // by channel
  std::uint16_t digitalInputs = 0;     // DI
  std::string eepromFile;              // empty: memory only
  std::vector<Fault> faults;           // in force from the start
  std::FILE* log = nullptr;            // frame log; null: none
  unsigned seed = 1;                   // for the noise waveform

  // A frame begun but not finished within this time is dropped.
  int frameGapMs = 500;

  // Fills every reply up to the 6 bytes the host reads, with zeros after
  // the checksum, so that its read ends at once instead of waiting out the
  // 1 s gap after a short frame. The host does not look at those bytes.
  // A delayed reply is padded as well: it is good, only late.
  bool padReplies = false;
};

}  // namespace tavix::sim
