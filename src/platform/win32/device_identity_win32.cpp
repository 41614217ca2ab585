// Port names told apart as Windows names them: COM3 and \\.\COM3 are one
// port, whatever the letter case.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/port_list.h"

namespace tavix::sys {
namespace {

std::string BareName(const std::string& path) {
  std::string name = path.compare(0, 4, "\\\\.\\") == 0 ? path.substr(4) : path;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(std::toupper(c));
  });
  return name;
}

}  // namespace

bool DeviceExists(const std::string& path) {
  const std::string name = BareName(path);
  char target[512];
  return !name.empty() &&
         QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

bool SameDevice(const std::string& a, const std::string& b) {
  return BareName(a) == BareName(b);
}

}  // namespace tavix::sys
