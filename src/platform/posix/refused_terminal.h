// Terminals the library never opens, whatever path names them: the
// kernel's console, where the command frames would go to the console, and
// the caller's own terminal, which the line settings would leave unusable.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/system_roots.h"

namespace tavix::sys {

enum class Refusal { kNone, kConsole, kOwnTerminal };

// By the device number alone, without opening anything: the console
// (/dev/console, /dev/tty0 and the terminals the kernel writes its console
// to, in /dev and in the tree `roots` names), /dev/tty, and the terminals
// on this process's standard streams.
Refusal RefusalOfDevice(dev_t device, const SystemRoots& roots);

// RefusalOfDevice for an open terminal, and besides it the terminal that
// is this process's controlling terminal, however it was named.
Refusal RefusalOf(int fd, const SystemRoots& roots);

// Why, for Tavix_DescribeOpenFailure: "the kernel's console: ...".
std::string RefusalReason(Refusal refusal);

}  // namespace tavix::sys
