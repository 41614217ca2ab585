// On Windows the rest of the line block is the port's device-control block.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tavix::sys {

struct NativeLine {
  DCB dcb;
};

}  // namespace tavix::sys
