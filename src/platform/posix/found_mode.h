// The terminal's mode as the open found it (line editing, echo, signals,
// output processing), given back by the close, so that a terminal found
// cooked is not left raw. The handle is all the state there is: the mode
// travels with the open file description, where a system has room for it.
#pragma once

namespace tavix::sys {

// Notes how `fd`'s terminal is set now, before the line is made binary.
void KeepFoundMode(int fd);

// Sets the noted mode back on `fd`'s terminal; nothing when none was noted.
void RestoreFoundMode(int fd);

}  // namespace tavix::sys
