#include "platform/posix/port_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavix::sys {

namespace {

bool Fits(int n, std::size_t size) {
  return n > 0 && static_cast<std::size_t>(n) < size;
}

bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool PortPath(const char* name, const char* portDir, const SystemRoots& roots,
              char* out, std::size_t size) {
  long long port = 0;
  bool numbered = false;  // COM1 to COM63
  if (std::strncmp(name, "COM", 3) == 0) {
    char* end = nullptr;
    errno = 0;
    port = std::strtoll(name + 3, &end, 10);
    numbered = errno == 0 && end != name + 3 && *end == '\0' &&
               port >= kFirstNumberedPort && port <= kLastNumberedPort;
  }
  const bool folder = portDir != nullptr && portDir[0] != '\0';
  if (folder) {
    // Outside 1 to 63 only an entry the folder has names a port.
    const std::string path = std::string(portDir) + "/" + name;
    if (!numbered && !Present(path)) return false;
    return Fits(std::snprintf(out, size, "%s", path.c_str()), size);
  }
  // A link of ours that leads nowhere (its adapter unplugged) still names
  // the port: falling back to ttyS would open another device.
  const std::string assigned = roots.dev + "/tavix/" + name;
  if (Present(assigned)) {
    return Fits(std::snprintf(out, size, "%s", assigned.c_str()), size);
  }
  // There is no ttyS-1: a number outside 1 to 63 names no serial port.
  if (!numbered) return false;
  const std::string tty = "ttyS" + std::to_string(port - 1);
  const std::vector<std::string> consoles = ConsoleNames(roots);
  if (std::find(consoles.begin(), consoles.end(), tty) != consoles.end()) {
    return false;
  }
  return Fits(std::snprintf(out, size, "%s/%s", roots.dev.c_str(), tty.c_str()),
              size);
}

std::string PortNaming() {
  const char* portDir = std::getenv("TAVIX_PORT_DIR");
  std::string text = "Port numbers here: port n is ";
  if (portDir != nullptr && portDir[0] != '\0') {
    text += std::string(portDir) + "/COMn (from TAVIX_PORT_DIR)";
  } else {
    const std::string dev = RootsFromEnvironment().dev;
    text += dev + "/tavix/COMn where `tavix ports assign` gave it, else " +
            dev +
            "/ttyS<n-1> for n from 1 to 63, never the kernel's console "
            "(TAVIX_PORT_DIR is not set)";
  }
  return text + "; `tavix ports` lists the serial ports.";
}

}  // namespace tavix::sys
