#include "platform/posix/port_list_linux.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/posix/port_names.h"

namespace tavix::sys {
namespace {

// The first line of a sysfs attribute, without its line end.
std::string Attribute(const std::string& dir, const char* name) {
  std::ifstream in(dir + "/" + name);
  std::string line;
  std::getline(in, line);
  while (!line.empty() &&
         (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::string();
  return buffer;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The name of what a sysfs link such as "driver" or "subsystem" points at.
std::string LinkName(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return BaseName(std::string(buffer, static_cast<std::size_t>(n)));
}

// The kernel's name of a terminal -> the link in `folder` that leads to it
// (/dev/serial/by-id, /dev/serial/by-path), the first in name order when
// several do.
std::map<std::string, std::string> LinksIn(const std::string& folder) {
  std::map<std::string, std::string> links;
  for (const std::string& entry : FolderEntries(folder)) {
    const std::string path = folder + "/" + entry;
    const std::string target = LinkName(path);
    if (!target.empty()) links.emplace(target, path);
  }
  return links;
}

// 8250-family UART types, as the kernel numbers them in the `type`
// attribute; 0 is a placeholder without hardware.
const char* UartTypeName(int type) {
  static constexpr const char* kNames[] = {
      nullptr,   "8250",  "16450",    "16550",  "16550A", "Cirrus", "16650",
      "16650V2", "16750", "Startech", "16C950", "16654",  "16850",  "RSA"};
  if (type > 0 && type < static_cast<int>(sizeof kNames / sizeof kNames[0])) {
    return kNames[type];
  }
  return nullptr;
}

// A ttyS port has a UART behind it when the kernel knows its type. Without
// that attribute (old kernels), the placeholders are those hanging off the
// generic serial8250 device.
bool HasUart(const std::string& ttyDir, const std::string& deviceDir) {
  const std::string type = Attribute(ttyDir, "type");
  if (!type.empty()) return std::atoi(type.c_str()) != 0;
  return BaseName(deviceDir) != "serial8250";
}

std::string UartDescription(const std::string& ttyDir) {
  const char* type = UartTypeName(std::atoi(Attribute(ttyDir, "type").c_str()));
  std::string text = std::string(type != nullptr ? type : "serial") + " UART";
  const std::string port = Attribute(ttyDir, "port");
  const std::string memory = Attribute(ttyDir, "iomem_base");
  const std::string irq = Attribute(ttyDir, "irq");
  if (!port.empty() && std::strtoul(port.c_str(), nullptr, 16) != 0) {
    text += " at I/O port " + port;
  } else if (!memory.empty() &&
             std::strtoul(memory.c_str(), nullptr, 16) != 0) {
    text += " at memory " + memory;
  }
  if (!irq.empty() && irq != "0") text += ", IRQ " + irq;
  return text;
}

// Fills the USB facts of `entry` from the devices above `deviceDir`: the
// interface (its name is the location) and the USB device with its ids.
// False when there is no USB device above it within the sysfs tree.
bool FillUsb(const std::string& sysRoot, const std::string& deviceDir,
             PortEntry* entry) {
  for (std::string dir = deviceDir;
       dir.size() > sysRoot.size() &&
       dir.compare(0, sysRoot.size(), sysRoot) == 0;
       dir = Parent(dir)) {
    if (entry->location.empty() && Exists(dir + "/bInterfaceNumber")) {
      entry->location = BaseName(dir);
    }
    if (Exists(dir + "/idVendor")) {
      entry->vid = Attribute(dir, "idVendor");
      entry->pid = Attribute(dir, "idProduct");
      entry->manufacturer = Attribute(dir, "manufacturer");
      entry->product = Attribute(dir, "product");
      entry->serial = Attribute(dir, "serial");
      std::transform(entry->vid.begin(), entry->vid.end(), entry->vid.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      std::transform(entry->pid.begin(), entry->pid.end(), entry->pid.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      return true;
    }
  }
  return false;
}

std::string UsbDescription(const PortEntry& e) {
  std::string text = e.product.empty()
                         ? "USB serial adapter " + e.vid + ":" + e.pid
                         : e.product;
  if (!e.manufacturer.empty() &&
      e.product.find(e.manufacturer) == std::string::npos) {
    text += " (" + e.manufacturer + ")";
  }
  return text;
}

}  // namespace

std::vector<PortEntry> ListLinuxPorts(const SystemRoots& roots) {
  const std::string sysRoot = RealPath(roots.sys);
  const std::string classDir = roots.sys + "/class/tty";
  const std::vector<std::string> consoles = ConsoleNames(roots);
  const auto byId = LinksIn(roots.dev + "/serial/by-id");
  const auto byPath = LinksIn(roots.dev + "/serial/by-path");

  std::vector<PortEntry> ports;
  for (const std::string& name : FolderEntries(classDir)) {
    const std::string ttyDir = classDir + "/" + name;
    const std::string deviceDir = RealPath(ttyDir + "/device");
    if (deviceDir.empty()) continue;  // a virtual terminal or pseudo-terminal
    const bool legacy =
        name.compare(0, 4, "ttyS") == 0 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos;
    if (legacy && !HasUart(ttyDir, deviceDir)) continue;

    PortEntry e;
    e.path = roots.dev + "/" + name;
    if (auto it = byId.find(name); it != byId.end()) e.byId = it->second;
    if (auto it = byPath.find(name); it != byPath.end()) e.byPath = it->second;
    e.console =
        std::find(consoles.begin(), consoles.end(), name) != consoles.end();
    const std::string latency = Attribute(deviceDir, "latency_timer");
    if (!latency.empty()) e.latencyMs = std::atoi(latency.c_str());

    const std::string subsystem = LinkName(deviceDir + "/subsystem");
    const std::string driver = LinkName(deviceDir + "/driver");
    if (FillUsb(sysRoot, deviceDir, &e)) {
      e.kind = "usb";
      e.description = UsbDescription(e);
    } else if (legacy) {
      e.kind = "uart";
      e.description = UartDescription(ttyDir);
    } else if (subsystem == "platform" || subsystem == "amba") {
      e.kind = "platform";
      e.description = (driver.empty() ? std::string("platform") : driver) +
                      " UART (" + BaseName(deviceDir) + ")";
    } else {
      e.kind = "other";
      const std::string owner = driver.empty() ? subsystem : driver;
      e.description = owner.empty() ? "serial port" : owner + " serial port";
    }
    ports.push_back(std::move(e));
  }
  return ports;
}

}  // namespace tavix::sys
