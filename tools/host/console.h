// The tool's standard streams as the platform has them: whether one shows
// the progress and live displays, and holding those the caller left closed.
// console_posix.cpp and console_win32.cpp are the two platforms' ways.
#pragma once

#include <cstdio>

namespace tavix::host {

// True when `stream` (stdout or stderr) is a terminal that takes the
// displays' control sequences ("\r", "ESC[K"). On Windows it turns them on
// in the console, and is false for a console that cannot take them.
bool IsLiveTerminal(std::FILE* stream);

// A standard stream the caller left closed would be the next file opened,
// a port's perhaps: the POSIX build holds each closed one with /dev/null.
// Windows hands out handles, not the lowest free number: nothing to do.
void HoldClosedStandardStreams();

}  // namespace tavix::host
