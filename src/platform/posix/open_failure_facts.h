// What a system tells of a device besides the file itself, for the
// diagnosis of a failed open (open_failure.cpp): Linux shows locks and open
// descriptors in /proc and the kind of device in /sys; elsewhere these are
// unknown and the diagnosis goes by what the open shows.
#pragma once

#include <sys/stat.h>

#include <set>
#include <string>

namespace tavix::sys {

// The processes holding a lock on the file `st` describes.
std::set<long> LockHolders(const struct stat& st);

// The processes with a descriptor open on the device `st` describes, as
// far as this user may look.
std::set<long> Openers(const struct stat& st);

// The name of process `pid`, empty when unknown.
std::string ProcessName(long pid);

// What the system's device tree says of a character device: whether it is
// a terminal, and for a serial port whether a UART is behind it.
enum class SysView { kUnknown, kTerminal, kNoUart, kNotTerminal };
SysView LookInSys(const struct stat& st);

}  // namespace tavix::sys
