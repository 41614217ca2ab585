/*
 * Builds the port list from file names alone: no device is opened or queried. A name takes its
 * kind and description from the first family row whose prefix it starts with, and a name that fits
 * no row is left out. The order of FolderEntries is kept.
 */
#include "platform/posix/port_list_dev.h"

#include <string>

#include "platform/posix/port_names.h"

namespace tavix::sys {
namespace {

struct Family {
  const char* prefix;
  const char* kind;
  const char* description;
};

// The first match wins, so "cu.usb" must stay above "cu.": otherwise cu.usbserial would be listed
// as "other".
constexpr Family kFamilies[] = {
    {"cu.usb", "usb", "USB serial port"}, {"cu.", "other", "serial port"},
    {"cuaU", "usb", "USB serial port"},   {"cuau", "uart", "UART"},
    {"ttyU", "usb", "USB serial port"},   {"dtyU", "usb", "USB serial port"},
};

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t = tail;
  return s.size() >= t.size() &&
         s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

std::vector<PortEntry> ListDevPorts(const SystemRoots& roots) {
  std::vector<PortEntry> ports;
  for (const std::string& name : FolderEntries(roots.dev)) {
    if (EndsWith(name, ".init") || EndsWith(name, ".lock")) continue;
    for (const Family& f : kFamilies) {
      if (name.compare(0, std::string(f.prefix).size(), f.prefix) != 0)
        continue;
      PortEntry e;
      e.path = roots.dev + "/" + name;
      e.kind = f.kind;
      e.description = f.description;
      ports.push_back(std::move(e));
      break;
    }
  }
  return ports;
}

}  // namespace tavix::sys
