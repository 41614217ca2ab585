// Tavix_PortPath on POSIX: the device that Tavix_ComIni opens, with and
// without TAVIX_PORT_DIR.
#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include "port_fixture.h"
#include "raw_peer.h"
#include "sim/port_link.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

std::string PathOf(std::int32_t port) {
  char buffer[256];
  const std::int32_t n = Tavix_PortPath(port, buffer, sizeof buffer);
  EXPECT_GT(n, 0) << port;
  return n > 0 ? std::string(buffer) : std::string();
}

using PortPathOnPosixTest = PortDir;

TEST_F(PortPathOnPosixTest, IsTheLinkInThePortFolderThatTheOpenUses) {
  RawPeer peer;
  sim::LinkPort(dir(), 3, peer.path());
  const std::string path = PathOf(3);
  EXPECT_EQ(path, dir() + "/COM3");
  EXPECT_EQ(PathOf(12), dir() + "/COM12");

  // While the library holds port 3, the device behind the path is locked.
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  Tavix_CloseCom(h);
}

TEST_F(PortPathOnPosixTest, WithoutAPortFolderIsTheNumberedSerialDevice) {
  // A machine whose console is not on a serial port.
  ::setenv("TAVIX_SYSFS_ROOT", "/nonexistent/sys", 1);
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    if (unset == nullptr) {
      ::unsetenv("TAVIX_PORT_DIR");
    } else {
      ::setenv("TAVIX_PORT_DIR", unset, 1);
    }
    EXPECT_EQ(PathOf(1), "/dev/ttyS0");
    EXPECT_EQ(PathOf(3), "/dev/ttyS2");
    EXPECT_EQ(PathOf(63), "/dev/ttyS62");
  }
  ::unsetenv("TAVIX_SYSFS_ROOT");
}

}  // namespace
}  // namespace tavix::testing
