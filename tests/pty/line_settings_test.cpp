// What an open leaves on the terminal, and reads that signals interrupt.
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <thread>

#include "exchange_times.h"
#include "port_fixture.h"
#include "sim/port_link.h"
#include "sim/pty.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

// The test holds the master side itself and no simulated device runs, so a request sent here gets
// no reply.
class LineSettingsTest : public PortDir {
 protected:
  LineSettingsTest() { sim::LinkPort(dir(), 2, pty.slavePath()); }
  termios Current(TavixPort h) {
    termios tio{};
    EXPECT_EQ(::tcgetattr(h, &tio), 0);  // on POSIX the handle is the fd
    return tio;
  }
  sim::Pty pty;
};

TEST_F(LineSettingsTest, LineIsBinaryEightNoneOne) {
  // Start from a cooked, odd-parity, two-stop-bit line with XON/XOFF.
  termios cooked{};
  ::tcgetattr(pty.master(), &cooked);
  cooked.c_iflag |= IXON | IXOFF | ICRNL | INLCR | PARMRK | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  // The character size is a field of several bits, so it is cleared first: on Linux CS8 contains
  // the bit of CS7, and or-ing CS7 into CS8 would leave CS8.
  cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB;
  ::tcsetattr(pty.master(), TCSANOW, &cooked);

  const TavixPort h = Tavix_ComIni(2, 57600);
  ASSERT_NE(h, -1);
  const termios tio = Current(h);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR |
                           PARMRK | ISTRIP),
            0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  // Compared with the full mask, as a test for non-zero would pass with just one of the two set.
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL),
            static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B57600));
  Tavix_CloseCom(h);
}

TEST_F(LineSettingsTest, HardwareFlowControlStaysAsThePortHasIt) {
  // Both states are tried, so an open that forces the flag either way fails one of the rounds.
  for (const bool rtscts : {true, false}) {
    termios tio{};
    ::tcgetattr(pty.master(), &tio);
    if (rtscts) {
      tio.c_cflag |= CRTSCTS;
    } else {
      tio.c_cflag &= ~CRTSCTS;
    }
    ::tcsetattr(pty.master(), TCSANOW, &tio);
    const TavixPort h = Tavix_ComIni(2, 9600);
    ASSERT_NE(h, -1);
    EXPECT_EQ((Current(h).c_cflag & CRTSCTS) != 0, rtscts);
    Tavix_CloseCom(h);
  }
}

// An empty handler is needed: an ignored signal would not interrupt the wait, and the default
// action of SIGUSR1 ends the process.
void Ignore(int) {}

TEST_F(LineSettingsTest, SignalsDoNotStretchTheReadTimeout) {
  struct sigaction sa {};
  sa.sa_handler = Ignore;  // no SA_RESTART: poll returns EINTR
  ::sigaction(SIGUSR1, &sa, nullptr);
  const TavixPort h = Tavix_ComIni(2, 9600);
  ASSERT_NE(h, -1);

  // Taken here, in the thread that will wait in Tavix_Info; inside the lambda it would name the
  // interrupter itself.
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    // A wait that began its full timeout anew after each signal would not end, because done is set
    // only once the call has returned.
    while (!done) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  int32_t id = 0;
  int32_t word = 0;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  const double took = SecondsSince(start);
  done = true;
  interrupter.join();
  // The lower bound catches a read that gives up at the first EINTR, the upper one a read that
  // adds the interrupted time to its timeout.
  EXPECT_GT(took, kSilentReply - 0.05);
  EXPECT_LT(took, kSilentReply + 1.4);
  Tavix_CloseCom(h);
}

}  // namespace
}  // namespace tavix::testing
