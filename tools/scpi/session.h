// What one client's connection carries from command to command: its error
// queue, its status registers and the input ranges it configured. Each
// client has its own; none sees another's.
#pragma once

#include <cstdint>
#include <map>

#include "scpi/errors.h"

namespace tavix::scpi {

struct Session {
  ErrorQueue errors;
  std::uint8_t esr = 0;       // standard event status register (*ESR?)
  std::uint8_t ese = 0;       // its enable mask (*ESE)
  std::uint8_t sre = 0;       // service request enable (*SRE)
  std::map<int, int> ranges;  // CONFigure: channel to input range
  bool drove = false;         // this client changed an output of the device

  void Fail(Error e, const std::string& detail = {}) {
    errors.Push(e, detail);
    esr = static_cast<std::uint8_t>(esr | EventOf(e));
  }
  // The status byte (*STB?): bit 2 an error queued, bit 5 an enabled
  // event, bit 6 the summary of the enabled bits.
  std::uint8_t StatusByte() const {
    std::uint8_t stb = 0;
    if (errors.size() > 0) stb |= 1 << 2;
    if ((esr & ese) != 0) stb |= 1 << 5;
    if ((stb & sre & ~(1 << 6)) != 0) stb |= 1 << 6;
    return stb;
  }
};

}  // namespace tavix::scpi
