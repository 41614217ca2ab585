// No room here to keep the found mode with the descriptor: the close leaves
// the line as the library set it.
#include "platform/posix/found_mode.h"

namespace tavix::sys {

void KeepFoundMode(int) {}

void RestoreFoundMode(int) {}

}  // namespace tavix::sys
