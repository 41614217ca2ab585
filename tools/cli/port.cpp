/*
 * Opens a device by port number, or by path through the same numbered call. For a path it makes a
 * temporary folder with a link COM1 to the device, points TAVIX_PORT_DIR at it, opens port 1 and
 * takes both away again. The environment belongs to the whole process, so opens by path must not
 * overlap with other threads that use it. A port that does not open, by either way, ends in an
 * OpenError with a description.
 */
#include "port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace tavix::cli {
namespace {

std::string Absolute(const std::string& path) {
  // A relative link target is looked up from the link's folder, not the working directory, so
  // "dev0" must be made absolute first.
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// Thrown by DeviceLink when the device path cannot be linked to.
struct Unlinkable {};

// The temporary folder with the link COM1 -> device, and TAVIX_PORT_DIR
// naming it while it exists.
class DeviceLink {
 public:
  explicit DeviceLink(const std::string& device) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
        "/tavix-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot make a temporary folder");
    }
    dir_ = pattern;
    const char* old = std::getenv("TAVIX_PORT_DIR");
    if (old != nullptr) saved_ = old;
    // Tells an unset variable from an empty one, so that restoring unsets the first and sets the
    // second back to empty.
    hadSaved_ = old != nullptr;
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
    link_ = PortPath(1);  // where the library now looks for port 1
    // The destructor does not run for a constructor that throws, so the steps done so far are
    // undone here.
    if (::symlink(Absolute(device).c_str(), link_.c_str()) != 0) {
      // A path no link can hold (too long, say) is no device to open.
      RestorePortDir();
      ::rmdir(dir_.c_str());
      throw Unlinkable{};
    }
  }
  ~DeviceLink() {
    RestorePortDir();
    ::unlink(link_.c_str());
    ::rmdir(dir_.c_str());
  }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

 private:
  void RestorePortDir() const {
    if (hadSaved_) {
      ::setenv("TAVIX_PORT_DIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TAVIX_PORT_DIR");
    }
  }

  std::string dir_;
  std::string link_;
  std::string saved_;
  bool hadSaved_ = false;
};

}  // namespace

std::string PortPath(int port) {
  // The size counts the terminating NUL: "/dev/ttyS0" gives 11, and the last resize to 10 drops
  // it. A different size from the second call means the answer changed in between.
  const int32_t size = Tavix_PortPath(port, nullptr, 0);
  if (size == TAVIX_NO_TEXT) return "?";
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
    // n is the size needed, NUL included. With n = 300 the 256-byte buffer is enlarged and the
    // call repeated, then the text is cut to 299 characters.
    if (static_cast<std::size_t>(n) <= text.size()) {
      text.resize(static_cast<std::size_t>(n) - 1);
      return text;
    }
    text.resize(static_cast<std::size_t>(n));
  }
}

OpenPort::~OpenPort() { Tavix_CloseCom(handle_); }

OpenPort Open(int port, const std::string& device, int baud) {
  if (device.empty()) {
    PortTarget target{port, PortPath(port)};
    const TavixPort handle = Tavix_ComIni(port, baud);
    if (handle == TAVIX_NO_PORT) {
      throw OpenError{target, DescribeOpenFailure(target.path, baud)};
    }
    return OpenPort(handle, std::move(target));
  }
  PortTarget target{1, device};
  TavixPort handle = TAVIX_NO_PORT;
  try {
    // The library holds the open descriptor; the link is needed only to
    // find the device.
    DeviceLink link(device);
    handle = Tavix_ComIni(1, baud);
  } catch (const Unlinkable&) {
    // Joins the path of a port that did not open, so the caller gets OpenError here too; a
    // temporary folder that cannot be made stays a std::system_error.
    handle = TAVIX_NO_PORT;
  }
  if (handle == TAVIX_NO_PORT) {
    throw OpenError{target, DescribeOpenFailure(device, baud)};
  }
  return OpenPort(handle, std::move(target));
}

}  // namespace tavix::cli
