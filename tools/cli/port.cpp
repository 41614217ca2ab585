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

std::string ErrnoText(int err) { return std::strerror(err); }

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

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
    link_ = dir_ + "/COM1";
    if (::symlink(Absolute(device).c_str(), link_.c_str()) != 0) {
      const int err = errno;
      ::rmdir(dir_.c_str());
      throw std::system_error(err, std::generic_category(),
                              "cannot link " + link_);
    }
    const char* old = std::getenv("TAVIX_PORT_DIR");
    if (old != nullptr) saved_ = old;
    hadSaved_ = old != nullptr;
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
  }
  ~DeviceLink() {
    if (hadSaved_) {
      ::setenv("TAVIX_PORT_DIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TAVIX_PORT_DIR");
    }
    ::unlink(link_.c_str());
    ::rmdir(dir_.c_str());
  }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

 private:
  std::string dir_;
  std::string link_;
  std::string saved_;
  bool hadSaved_ = false;
};

}  // namespace

std::string PortDevicePath(int port, const char* portDir) {
  if (portDir != nullptr && *portDir != '\0') {
    return std::string(portDir) + "/COM" + std::to_string(port);
  }
  return "/dev/ttyS" + std::to_string(port - 1);
}

Diagnosis DiagnoseOpen(const std::string& path, int baud) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    return {OpenProblem::kMissing,
            err == ENOENT ? std::string("missing: there is no such file")
                          : "missing: " + ErrnoText(err)};
  }
  if (::stat(path.c_str(), &st) != 0) {
    char target[PATH_MAX] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    const std::string where =
        n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
    return {OpenProblem::kMissing,
            "missing: it links to " + where + ", which does not exist"};
  }
  const int fd =
      ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case EBUSY:
        return {OpenProblem::kBusy,
                "busy: another program has it open exclusively"};
      case EACCES:
      case EPERM:
        return {OpenProblem::kNoAccess,
                "no access: " + ErrnoText(err) +
                    " (read-write access is needed, e.g. membership of the "
                    "group that owns it, often dialout)"};
      case ENOENT:
      case ENXIO:
      case ENODEV:
        return {OpenProblem::kMissing,
                "missing: no device behind it (" + ErrnoText(err) + ")"};
      default:
        return {OpenProblem::kMissing, "cannot be opened: " + ErrnoText(err)};
    }
  }
  Diagnosis result{OpenProblem::kSettings,
                   "it refused the line settings (" + std::to_string(baud) +
                       " baud, 8 data bits, no parity, 1 stop bit)"};
  if (!::isatty(fd)) {
    result = {OpenProblem::kNotTerminal,
              "not a serial port: it is not a terminal device"};
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = {OpenProblem::kBusy, "busy: another program holds it open"};
  }
  ::close(fd);
  return result;
}

OpenPort::~OpenPort() { Tavix_CloseCom(handle_); }

OpenPort Open(int port, const std::string& device, int baud) {
  if (device.empty()) {
    PortTarget target{port,
                      PortDevicePath(port, std::getenv("TAVIX_PORT_DIR"))};
    const TavixPort handle = Tavix_ComIni(port, baud);
    if (handle == TAVIX_NO_PORT) {
      throw OpenError{target, DiagnoseOpen(target.path, baud)};
    }
    return OpenPort(handle, std::move(target));
  }
  PortTarget target{1, device};
  TavixPort handle = TAVIX_NO_PORT;
  {
    // The library holds the open descriptor; the link is needed only to
    // find the device.
    DeviceLink link(device);
    handle = Tavix_ComIni(1, baud);
  }
  if (handle == TAVIX_NO_PORT) {
    throw OpenError{target, DiagnoseOpen(device, baud)};
  }
  return OpenPort(handle, std::move(target));
}

}  // namespace tavix::cli
