// Terminals the library never opens, whatever path names them: the
// kernel's console, where the command frames would go to the console, the
// caller's own terminal, which the line settings would leave unusable, and
// the pseudo-terminal multiplexer (/dev/ptmx), whose every open makes a new
// pseudo-terminal with nothing behind it.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/system_roots.h"

namespace tavix::sys {

enum class Refusal { kNone, kConsole, kOwnTerminal, kMultiplexer };

// By the device number alone, without opening anything: the console
// (/dev/console, /dev/tty0 and the terminals the kernel writes its console
// to, in /dev and in the tree `roots` names), /dev/tty, the terminals on
// this process's standard streams, and /dev/ptmx (and /dev/pts/ptmx).
Refusal RefusalOfDevice(dev_t device, const SystemRoots& roots);

// RefusalOfDevice for an open terminal, and besides it the terminal that
// is this process's controlling terminal, however it was named, and the
// multiplexer's side of any pseudo-terminal.
Refusal RefusalOf(int fd, const SystemRoots& roots);

// Why, for Tavix_DescribeOpenFailure: "the kernel's console: ...".
std::string RefusalReason(Refusal refusal);

}  // namespace tavix::sys
