// Systems without Linux's serial settings: no low-latency mode to ask for.
#include "platform/serial.h"

namespace tavix::sys {

bool EnterLowLatency(Handle) { return false; }

void LeaveLowLatency(Handle) {}

}  // namespace tavix::sys
