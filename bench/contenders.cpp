/*
 * Performs the Tavix_DI exchange without the library, once with bare system calls and once through
 * libserialport. Each constructor opens and configures the port, and callers test ok() before the
 * first exchange. An exchange writes the command frame, collects six bytes and compares them with
 * the expected reply; a short write, a timeout or a wrong byte gives false.
 */
#include "contenders.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

#include "device.h"
#include "timing.h"

namespace tavix::bench {
namespace {

// The contenders wait as long as the library does.
constexpr int kReplyMs = static_cast<int>(kSilentReplyTime.count());
constexpr unsigned kWriteMs = static_cast<unsigned>(kFrameWriteTime.count());

}  // namespace

FloorPort::FloorPort(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios tio{};
  if (::tcgetattr(fd_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
}

FloorPort::~FloorPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool FloorPort::Exchange() {
  if (::write(fd_, kDiFrame, sizeof kDiFrame) != 8) return false;
  std::uint8_t reply[6];
  std::size_t got = 0;
  while (got < sizeof reply) {
    pollfd p{fd_, POLLIN, 0};
    // The reply may come in pieces, and each wait starts the full timeout afresh.
    if (::poll(&p, 1, kReplyMs) <= 0) return false;
    const ssize_t n = ::read(fd_, reply + got, sizeof reply - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return IsReply(reply);
}

bool FloorPort::ExchangeAfterPurge(bool askCounts) {
  if (askCounts) {
    // The counts themselves are not used; only the cost of asking matters.
    int in = 0;
    int out = 0;
    ::ioctl(fd_, FIONREAD, &in);
    ::ioctl(fd_, TIOCOUTQ, &out);
  }
  ::tcflush(fd_, TCIOFLUSH);
  return Exchange();
}

LibSerialPortPort::LibSerialPortPort(const std::string& link) {
  // libserialport looks a port up in sysfs as /sys/class/tty/<the name
  // after "/dev/">. A name that climbs back to the root names the same link
  // from /dev and from /sys/class/tty.
  const std::string name = "/dev/../../.." + link;
  if (sp_get_port_by_name(name.c_str(), &port_) != SP_OK) return;
  if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) return;
  open_ = true;
  // A failed setting makes ok() false, but the port stays open until the destructor, which goes by
  // port_ and not by open_.
  open_ = sp_set_baudrate(port_, 115200) == SP_OK &&
          sp_set_bits(port_, 8) == SP_OK &&
          sp_set_parity(port_, SP_PARITY_NONE) == SP_OK &&
          sp_set_stopbits(port_, 1) == SP_OK;
}

LibSerialPortPort::~LibSerialPortPort() {
  if (port_ == nullptr) return;
  sp_close(port_);
  sp_free_port(port_);
}

bool LibSerialPortPort::Exchange() {
  if (sp_flush(port_, SP_BUF_BOTH) != SP_OK) return false;
  if (sp_blocking_write(port_, kDiFrame, sizeof kDiFrame, kWriteMs) != 8) {
    return false;
  }
  std::uint8_t reply[6];
  // The timeout covers the whole read; when it expires, fewer than 6 bytes are returned.
  if (sp_blocking_read(port_, reply, sizeof reply, kReplyMs) != 6) {
    return false;
  }
  return IsReply(reply);
}

}  // namespace tavix::bench
