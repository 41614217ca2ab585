// Handles that are no port of ours: a device function writes nothing into
// them, Tavix_CloseCom leaves them open, and the terminal's exclusive mode
// is cleared only by the process whose open set it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "port_fixture.h"
#include "raw_peer.h"
#include "sim/port_link.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

constexpr int kPort = 3;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int PendingBytes(int fd) {
  int n = -1;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

class ForeignHandleTest : public PortDir {
 protected:
  ForeignHandleTest() { sim::LinkPort(dir(), kPort, peer.path()); }
  ~ForeignHandleTest() override {
    for (const int fd : opened_) ::close(fd);
  }
  int Keep(int fd) {
    opened_.push_back(fd);
    return fd;
  }
  std::string File() const { return dir() + "/log.txt"; }

  // Something that is no serial port, a way to count the bytes that reached
  // it, and the descriptor a caller might pass by mistake.
  struct Foreign {
    const char* name;
    int handle;
    std::function<int()> bytesArrived;
  };
  std::vector<Foreign> Foreigns() {
    std::vector<Foreign> out;
    const int file = Keep(
        ::open(File().c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    out.push_back({"regular file", file, [this] {
                     struct stat st {};
                     ::stat(File().c_str(), &st);
                     return static_cast<int>(st.st_size);
                   }});
    int pipeEnds[2];
    ::pipe2(pipeEnds, O_CLOEXEC);
    Keep(pipeEnds[0]);
    Keep(pipeEnds[1]);
    out.push_back(
        {"pipe", pipeEnds[1], [r = pipeEnds[0]] { return PendingBytes(r); }});
    int sockets[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets);
    Keep(sockets[0]);
    Keep(sockets[1]);
    out.push_back(
        {"socket", sockets[0], [s = sockets[1]] { return PendingBytes(s); }});
    out.push_back({"/dev/null", Keep(::open("/dev/null", O_RDWR | O_CLOEXEC)),
                   [] { return 0; }});
    return out;
  }

  RawPeer peer;

 private:
  std::vector<int> opened_;
};

TEST_F(ForeignHandleTest, DeviceFunctionsWriteNothingIntoWhatIsNoPort) {
  for (const Foreign& f : Foreigns()) {
    SCOPED_TRACE(f.name);
    const auto start = Clock::now();
    EXPECT_EQ(Tavix_EEP_WR(f.handle, 0x0010, 0x1234), -1);
    EXPECT_EQ(Tavix_DI(f.handle), -1);
    int32_t id = -5;
    EXPECT_EQ(Tavix_Info(f.handle, &id, nullptr), -1);
    EXPECT_LT(SecondsSince(start), 1.0);  // no read waited for a reply
    EXPECT_EQ(f.bytesArrived(), 0);
    EXPECT_EQ(id, -5);
    EXPECT_TRUE(IsOpen(f.handle));
  }
}

TEST_F(ForeignHandleTest, AFullPipeInBlockingModeDoesNotHoldTheCall) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  Keep(ends[0]);
  Keep(ends[1]);
  const char fill[4096] = {};
  while (::write(ends[1], fill, sizeof fill) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);  // blocking, as a stale handle may be
  const int full = PendingBytes(ends[0]);

  auto call = std::async(std::launch::async, [&] { return Tavix_DI(ends[1]); });
  if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the write waits on the full pipe";
    while (::read(ends[0], const_cast<char*>(fill), sizeof fill) > 0) {
    }
  }
  EXPECT_EQ(call.get(), -1);
  EXPECT_EQ(PendingBytes(ends[0]), full);
}

TEST_F(ForeignHandleTest, CloseComClosesOnlySerialPorts) {
  for (const Foreign& f : Foreigns()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Tavix_CloseCom(f.handle), -1);
    EXPECT_TRUE(IsOpen(f.handle));
  }
  for (const int stream : {0, 1, 2}) {
    if (!IsOpen(stream) || ::isatty(stream)) continue;  // a terminal is one
    EXPECT_EQ(Tavix_CloseCom(stream), -1) << stream;
    EXPECT_TRUE(IsOpen(stream)) << stream;
  }

  const TavixPort h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  EXPECT_FALSE(IsOpen(h));
  EXPECT_EQ(Tavix_CloseCom(h), -1);  // closed already: nothing to close

  // A port whose device hung up answers terminal requests with an I/O
  // error; it is still a port, and closes.
  const TavixPort gone = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(gone, -1);
  peer.pty().HangUp();
  EXPECT_EQ(Tavix_DI(gone), -1);
  EXPECT_EQ(Tavix_CloseCom(gone), 0);
  EXPECT_FALSE(IsOpen(gone));
}

#ifdef TIOCGEXCL
// The terminal's exclusive mode, seen through a descriptor of the line
// opened before the port (the mode keeps out only later opens).
class ExclusiveModeTest : public ForeignHandleTest {
 protected:
  ExclusiveModeTest()
      : side_(::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~ExclusiveModeTest() override { ::close(side_); }
  int Exclusive() const {
    int set = -1;
    ::ioctl(side_, TIOCGEXCL, &set);
    return set;
  }
  int side_;
};

TEST_F(ExclusiveModeTest, OurCloseClearsOnlyWhatOurOpenSet) {
  ASSERT_EQ(Exclusive(), 0);
  TavixPort h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Exclusive(), 1);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  EXPECT_EQ(Exclusive(), 0);

  // Set by someone else, on a pseudo-terminal (where a set mode may have
  // outlived its holder, so the lock alone decides): the port opens, and
  // its close leaves the mode to its owner.
  ASSERT_EQ(::ioctl(side_, TIOCEXCL), 0);
  h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  EXPECT_EQ(Exclusive(), 1);
}

TEST_F(ExclusiveModeTest, AForkedChildsCloseLeavesTheParentsHold) {
  const TavixPort h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, -1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(Tavix_CloseCom(h) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(Exclusive(), 1);
  EXPECT_EQ(Tavix_ComIni(kPort, 9600), -1);  // still held
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  EXPECT_EQ(Exclusive(), 0);
}
#endif

}  // namespace
}  // namespace tavix::testing
