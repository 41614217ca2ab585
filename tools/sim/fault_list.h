// The faults a device has been given, in order: the first one that matches
// a frame applies to it and uses up one of its times.
#pragma once

#include <optional>
#include <vector>

#include "sim/fault.h"

namespace tavix::sim {

class FaultList {
 public:
  void Add(Fault f) {
    if (f.times != 0) faults_.push_back(std::move(f));
  }
  void Clear() { faults_.clear(); }
  bool empty() const { return faults_.empty(); }

  // The fault for a frame with this code, if any; one used up is dropped.
  std::optional<Fault> Take(std::uint8_t code);

 private:
  std::vector<Fault> faults_;
};

}  // namespace tavix::sim
