/*
 * Turns a port number or a device path into an open handle, or into an OpenError that says why
 * not. Open() fixes the target first, tries the library's open, and asks for a diagnosis only
 * after a failure. The helpers that fetch text from the library size their buffers by its answers.
 */
#include "host/port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace tavix::host {
namespace {

constexpr const char* kNoDeviceForNumber =
    "it names no device here: without TAVIX_PORT_DIR, a number whose ttyS "
    "port is the kernel's console opens nothing, so that no command frame "
    "goes to the console; `tavix ports` lists the serial ports and `tavix "
    "ports assign` gives one a number";

}  // namespace

std::string PortPath(int port) {
  const int32_t size = Tavix_PortPath(port, nullptr, 0);
  if (size == TAVIX_NO_TEXT) return "?";
  // The size counts the closing NUL: "/dev/ttyS2" takes 11 bytes and is cut back to 10 below. If
  // the second call gives another size, the answer changed in between and the path is not used.
  std::string path(static_cast<std::size_t>(size), '\0');
  if (Tavix_PortPath(port, path.data(), size) != size) return "?";
  path.resize(static_cast<std::size_t>(size - 1));
  return path;
}

std::string DescribeOpenFailure(const std::string& path, int baud) {
  std::string text(256, '\0');
  for (;;) {
    const int32_t n = Tavix_DescribeOpenFailure(
        path.c_str(), baud, text.data(), static_cast<int32_t>(text.size()));
    if (n == TAVIX_NO_TEXT) return "cannot open " + path;
    if (static_cast<std::size_t>(n) <= text.size()) {
      text.resize(static_cast<std::size_t>(n) - 1);
      return text;
    }
    // The text did not fit, and n is the room it needs, NUL included. The loop asks again because
    // the diagnosis may have grown by then.
    text.resize(static_cast<std::size_t>(n));
  }
}

std::string Label(const PortTarget& t) {
  if (t.port == 0) return t.path;
  return "port " + std::to_string(t.port) + " (" + t.path + ")";
}

std::string ShortName(const PortTarget& t) {
  if (t.port > 0) return "COM" + std::to_string(t.port);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  return t.path.substr(t.path.find_last_of('/') + 1);
}

OpenPort::~OpenPort() { Tavix_CloseCom(handle_); }

OpenPort Open(int port, const std::string& device, int baud) {
  if (device.empty()) {
    PortTarget target{port, PortPath(port)};
    const TavixPort handle = Tavix_ComIni(port, baud);
    if (handle == TAVIX_NO_PORT) {
      if (target.path == "?") {
        throw OpenError{target, kNoDeviceForNumber};
      }
      throw OpenError{target, DescribeOpenFailure(target.path, baud)};
    }
    return OpenPort(handle, std::move(target));
  }
  PortTarget target{0, device};
  const TavixPort handle = Tavix_ComIniPath(device.c_str(), baud);
  if (handle == TAVIX_NO_PORT) {
    throw OpenError{target, DescribeOpenFailure(device, baud)};
  }
  return OpenPort(handle, std::move(target));
}

}  // namespace tavix::host
