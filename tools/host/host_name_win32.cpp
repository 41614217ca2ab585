/*
 * Asks Windows for the DNS host name; a failed call or empty name gives "localhost".
 */
#include <windows.h>

#include "host/host_name.h"

namespace tavix::host {

std::string HostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) ||
      name[0] == '\0') {
    return "localhost";
  }
  return name;
}

}  // namespace tavix::host
