// The fake port's rest of the line block: a marker that shows whether the
// settings read from the port reach SetLine untouched.
#pragma once

#include <cstdint>

namespace tavix::sys {

struct NativeLine {
  std::uint32_t marker;
};

}  // namespace tavix::sys
