// Where the system shows no locks, descriptors or device tree to us: the
// diagnosis goes by the file and by what the open shows.
#include "platform/posix/open_failure_facts.h"

namespace tavix::sys {

std::set<long> LockHolders(const struct stat&) { return {}; }

std::set<long> Openers(const struct stat&) { return {}; }

std::string ProcessName(long) { return std::string(); }

SysView LookInSys(const struct stat&) { return SysView::kUnknown; }

}  // namespace tavix::sys
