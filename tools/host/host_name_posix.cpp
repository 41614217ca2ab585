/*
 * Reads the host name into a zeroed buffer whose last byte stays free as terminator.
 */
#include <unistd.h>

#include <climits>

#include "host/host_name.h"

namespace tavix::host {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "localhost";
  }
  return name;
}

}  // namespace tavix::host
