// The Windows diagnosis of a failed open: whether the system knows the port
// at all, then one open as the library's own (no line change), which tells
// a port another program holds from one that refused the line settings.
#include "platform/open_failure.h"

#include <cstdint>
#include <set>
#include <string>

#include "platform/serial.h"

namespace tavix::sys {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

std::string SystemText(DWORD err) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n > 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' ||
                        s.back() == ' ' || s.back() == '.')) {
    s.pop_back();
  }
  return s.empty() ? "system error " + std::to_string(err) : s;
}

// The port's DOS device name: "COM3" from "\\.\COM3" or "COM3".
std::string DeviceName(const std::string& path) {
  const std::string prefix = kDevicePrefix;
  return path.compare(0, prefix.size(), prefix) == 0
             ? path.substr(prefix.size())
             : path;
}

// "COM1, COM3": the COM ports the system knows, from its DOS device names,
// in number order.
std::string KnownPorts() {
  std::string names(65536, '\0');
  const DWORD n =
      QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
  std::set<int> numbers;
  for (std::size_t at = 0; at < n && names[at] != '\0';) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.size() > 3 && name.size() < 8 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
      numbers.insert(std::stoi(name.substr(3)));
    }
  }
  std::string ports;
  for (const int number : numbers) {
    ports += (ports.empty() ? "COM" : ", COM") + std::to_string(number);
  }
  return ports.empty() ? "none" : ports;
}

std::string Reason(const std::string& path, std::uint32_t baud) {
  const std::string name = DeviceName(path);
  char target[1024];
  if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) {
    return "missing: the system has no port " + name +
           " (its COM ports: " + KnownPorts() + ")";
  }
  if (baud == kLookOnly) return std::string();  // nothing seen in the way
  const std::string full = std::string(kDevicePrefix) + name;
  const HANDLE h = CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    switch (err) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return "in use: another program has it open (" + SystemText(err) + ")";
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return "missing: no device answers behind it (" + SystemText(err) + ")";
      default:
        return "cannot be opened: " + SystemText(err);
    }
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = GetCommState(h, &dcb) != FALSE;
  CloseHandle(h);
  if (!serial) return "not a serial port: it takes no line settings";
  return "it refused the line settings (" + std::to_string(baud) +
         " baud, 8 data bits, no parity, 1 stop bit)";
}

}  // namespace

std::string DescribeOpenFailure(const char* path, std::uint32_t baud) {
  const std::string reason = Reason(path, baud);
  if (reason.empty()) return reason;
  return "cannot open " + std::string(path) + ": " + reason +
         "\nPort numbers here: port n is \\\\.\\COMn; `tavix ports` lists "
         "the serial ports.";
}

}  // namespace tavix::sys
