/*
 * Refuses every custom rate and leaves the terminal's speed alone.
 */
#include "platform/posix/custom_baud.h"

namespace tavix::sys {

bool SetCustomBaud(int, unsigned) { return false; }

}  // namespace tavix::sys
