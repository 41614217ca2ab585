// The COM ports Windows has, from the registry's serial-port map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: the driver's device name -> COMn).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/port_list.h"
#include "tavix.h"

namespace tavix::sys {
namespace {

// n for "COMn", else -1.
long DigitsOf(const std::string& name) {
  if (name.size() < 4 || name.size() > 12 ||
      _strnicmp(name.c_str(), "COM", 3) != 0 ||
      name.find_first_not_of("0123456789", 3) != std::string::npos) {
    return -1;
  }
  return std::strtol(name.c_str() + 3, nullptr, 10);
}

// n for "COMn" with n from 1 to 63, the numbers a port number reaches; else
// 0.
int NumberOf(const std::string& name) {
  const long n = DigitsOf(name);
  return n >= TAVIX_SEARCH_FIRST_PORT && n <= TAVIX_SEARCH_LAST_PORT
             ? static_cast<int>(n)
             : 0;
}

bool Contains(std::string text, const char* part) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return text.find(part) != std::string::npos;
}

// The driver's device name says what kind of port it is: \Device\Serial0
// is a UART of the serial driver; USB adapters' drivers name theirs with
// USB (usbser, Prolific, Silicon Labs) or VCP (FTDI).
std::string KindOf(const std::string& device) {
  if (Contains(device, "USB") || Contains(device, "VCP") ||
      Contains(device, "SILABSER")) {
    return "usb";
  }
  if (Contains(device, "\\DEVICE\\SERIAL")) return "uart";
  return "other";
}

}  // namespace

// The registry names each port by the name its port number opens, so the
// numbers come from the names.
std::vector<PortEntry> ListPorts(const std::function<std::string(int)>&) {
  std::vector<PortEntry> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;  // no serial port at all
  }
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[256];
    DWORD nameSize = sizeof name;
    DWORD dataSize = sizeof data - 1;
    DWORD type = 0;
    const LONG result =
        RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataSize] = 0;
    PortEntry e;
    e.path = reinterpret_cast<const char*>(data);
    e.com = NumberOf(e.path);
    e.kind = KindOf(name);
    e.description = (e.kind == "usb"    ? std::string("USB serial adapter")
                     : e.kind == "uart" ? std::string("serial port")
                                        : std::string("port")) +
                    " (" + name + ")";
    ports.push_back(std::move(e));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(),
            [](const PortEntry& a, const PortEntry& b) {
              const long na = DigitsOf(a.path);
              const long nb = DigitsOf(b.path);
              if (na != nb)
                return (na < 0 ? LONG_MAX : na) < (nb < 0 ? LONG_MAX : nb);
              return a.path < b.path;
            });
  return ports;
}

}  // namespace tavix::sys
