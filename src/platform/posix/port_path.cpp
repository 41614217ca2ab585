#include "platform/posix/port_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavix::sys {

bool PortPath(const char* name, const char* portDir, char* out,
              std::size_t size) {
  int n = 0;
  if (portDir != nullptr && portDir[0] != '\0') {
    n = std::snprintf(out, size, "%s/%s", portDir, name);
  } else {
    if (std::strncmp(name, "COM", 3) != 0) return false;
    char* end = nullptr;
    errno = 0;
    const long long port = std::strtoll(name + 3, &end, 10);
    if (errno != 0 || end == name + 3 || *end != '\0') return false;
    n = std::snprintf(out, size, "/dev/ttyS%lld", port - 1);
  }
  return n > 0 && static_cast<std::size_t>(n) < size;
}

std::string PortNaming() {
  const char* portDir = std::getenv("TAVIX_PORT_DIR");
  std::string text = "Port numbers here: port n is ";
  if (portDir != nullptr && portDir[0] != '\0') {
    text += std::string(portDir) + "/COMn (from TAVIX_PORT_DIR)";
  } else {
    text += "/dev/ttyS<n-1> (TAVIX_PORT_DIR is not set)";
  }
  return text + "; `tavix ports` lists the serial ports.";
}

}  // namespace tavix::sys
