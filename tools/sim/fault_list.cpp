/*
 * Picks the fault for a frame and returns a copy of it, because the entry itself may be erased.
 */
#include "sim/fault_list.h"

namespace tavix::sim {

std::optional<Fault> FaultList::Take(std::uint8_t code) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->command && *it->command != code) continue;
    Fault taken = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

}  // namespace tavix::sim
