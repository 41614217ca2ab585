// Opening a port for a front end: by number or, on POSIX, by device path, and
// saying why an open failed, since the open itself only reports -1.
#pragma once

#include <string>

#include "tavix.h"

namespace tavix::host {

// Where a device is: a port number and the device file it opens, or (port
// 0) a device file named by its path.
struct PortTarget {
  int port = 0;  // 0: by path
  std::string path;
};

// The one name of a device in every message and report of every front end:
// "port 3 (/dev/ttyS2)" for a port number, else the path, "/dev/ttyUSB0".
std::string Label(const PortTarget& t);

// The device's short name, made for names in topics and files: "COM3" for
// a port number, else the path's last part, "ttyUSB0".
std::string ShortName(const PortTarget& t);

// The device file that the library opens for `port` (Tavix_PortPath), or
// "?" when the port number names none.
std::string PortPath(int port);

// Why the device at `path` cannot be opened at `baud`: the library's
// diagnosis (Tavix_DescribeOpenFailure), "cannot open PATH: ..." and a line
// on how port numbers name devices.
std::string DescribeOpenFailure(const std::string& path, int baud);

// An open port, closed on destruction.
class OpenPort {
 public:
  OpenPort(TavixPort handle, PortTarget target)
      : handle_(handle), target_(std::move(target)) {}
  ~OpenPort();
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  TavixPort handle() const { return handle_; }
  const PortTarget& target() const { return target_; }

 private:
  TavixPort handle_;
  PortTarget target_;
};

// The reason and exit status of a failed open, thrown by Open().
struct OpenError {
  PortTarget target;
  std::string reason;  // from DescribeOpenFailure
};

// Opens port `port` (when `device` is empty) or the device file `device`
// (Tavix_ComIniPath). Throws OpenError.
OpenPort Open(int port, const std::string& device, int baud);

}  // namespace tavix::host
