#include "platform/posix/port_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavix::sys {

bool PortPath(const char* name, const char* portDir, const SystemRoots& roots,
              char* out, std::size_t size) {
  int n = 0;
  if (portDir != nullptr && portDir[0] != '\0') {
    n = std::snprintf(out, size, "%s/%s", portDir, name);
    return n > 0 && static_cast<std::size_t>(n) < size;
  }
  if (std::strncmp(name, "COM", 3) != 0) return false;
  char* end = nullptr;
  errno = 0;
  const long long port = std::strtoll(name + 3, &end, 10);
  if (errno != 0 || end == name + 3 || *end != '\0') return false;

  // A link of ours that leads nowhere (its adapter unplugged) still names
  // the port: falling back to ttyS would open another device.
  const std::string assigned = roots.dev + "/tavix/" + name;
  struct stat st {};
  if (::lstat(assigned.c_str(), &st) == 0) {
    n = std::snprintf(out, size, "%s", assigned.c_str());
    return n > 0 && static_cast<std::size_t>(n) < size;
  }
  const std::string tty = "ttyS" + std::to_string(port - 1);
  const std::vector<std::string> consoles = ConsoleNames(roots);
  if (std::find(consoles.begin(), consoles.end(), tty) != consoles.end()) {
    return false;
  }
  n = std::snprintf(out, size, "%s/%s", roots.dev.c_str(), tty.c_str());
  return n > 0 && static_cast<std::size_t>(n) < size;
}

std::string PortNaming() {
  const char* portDir = std::getenv("TAVIX_PORT_DIR");
  std::string text = "Port numbers here: port n is ";
  if (portDir != nullptr && portDir[0] != '\0') {
    text += std::string(portDir) + "/COMn (from TAVIX_PORT_DIR)";
  } else {
    const std::string dev = RootsFromEnvironment().dev;
    text += dev + "/tavix/COMn where `tavix ports assign` gave it, else " +
            dev + "/ttyS<n-1>, never the kernel's console (TAVIX_PORT_DIR " +
            "is not set)";
  }
  return text + "; `tavix ports` lists the serial ports.";
}

}  // namespace tavix::sys
