// Rates outside the termios table of standard speeds.
#pragma once

namespace tavix::sys {

// Sets input and output speed of the terminal `fd` to `rate` bits per
// second through the kernel's arbitrary-rate interface and checks that the
// driver took it. False where the platform has no such interface.
bool SetCustomBaud(int fd, unsigned rate);

}  // namespace tavix::sys
