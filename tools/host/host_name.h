// This machine's name, as front ends show it in addresses and topics.
#pragma once

#include <string>

namespace tavix::host {

// gethostname() (Windows: the DNS host name), or "localhost" when the
// machine has no name.
std::string HostName();

}  // namespace tavix::host
