// The device goes away in the middle of an exchange: the call fails at
// once instead of waiting out its timeouts, the handle still closes, and
// the port opens again once a device is back.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "exchange_times.h"
#include "port_fixture.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using std::chrono::milliseconds;

constexpr int kPort = 4;
constexpr std::uint16_t kInputs = 0xBEEF;

class HangUpTest : public PortDir {
 protected:
  // A fresh device on the same port number answers normally.
  void ExpectPortUsableAgain() {
    sim::Config cfg;
    cfg.digitalInputs = kInputs;
    cfg.padReplies = true;
    sim::Device fresh(cfg);
    fresh.Link(dir(), kPort);
    const TavixPort h = Tavix_ComIni(kPort, 9600);
    ASSERT_NE(h, TAVIX_NO_PORT);
    EXPECT_EQ(Tavix_DI(h), kInputs);
    EXPECT_EQ(Tavix_CloseCom(h), 0);
  }

  // A port whose output software flow control holds: IXON switched on
  // through a second descriptor of the line, opened before the port (the
  // exclusive open keeps out later ones only), and an XOFF from the device.
  struct HeldPort {
    sim::Pty line;
    int side = -1;
    TavixPort h = TAVIX_NO_PORT;
    ~HeldPort() {
      if (side >= 0) ::close(side);
    }
  };
  void Hold(HeldPort& held) {
    sim::LinkPort(dir(), kPort, held.line.slavePath());
    held.side = ::open(held.line.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held.side, 0);
    held.h = Tavix_ComIni(kPort, 9600);
    ASSERT_NE(held.h, TAVIX_NO_PORT);
    termios tio{};
    ASSERT_EQ(::tcgetattr(held.side, &tio), 0);
    tio.c_iflag |= IXON;
    ASSERT_EQ(::tcsetattr(held.side, TCSANOW, &tio), 0);
    const std::uint8_t xoff = 0x13;
    ASSERT_EQ(::write(held.line.master(), &xoff, 1), 1);
    std::this_thread::sleep_for(milliseconds(50));  // the stop takes effect
  }
};

TEST_F(HangUpTest, InTheMiddleOfTheReply) {
  sim::Device dev;
  dev.Link(dir(), kPort);
  // Half a reply, then nothing: without the hang-up the read would wait
  // out the interval, kReplyInterval.
  dev.AddFault(sim::Fault::Garbage({0x02, 0xEF}));
  const TavixPort h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  std::thread unplug([&dev] {
    ASSERT_TRUE(dev.WaitForSends(1, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(100));
    dev.HangUp();
  });
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_DI(h), -1);
  const double took = SecondsSince(start);
  unplug.join();
  EXPECT_LT(took, 0.9);
  // Every later call fails at once too.
  const auto again = Clock::now();
  EXPECT_EQ(Tavix_DI(h), -1);
  EXPECT_LT(SecondsSince(again), 0.9);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  ExpectPortUsableAgain();
}

TEST_F(HangUpTest, BeforeTheReply) {
  sim::Device dev;
  dev.Link(dir(), kPort);
  dev.AddFault(sim::Fault::HangUp());
  const TavixPort h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  int32_t id = -7;
  int32_t word = -8;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  EXPECT_LT(SecondsSince(start), 0.9);  // not the read timeout, kSilentReply
  EXPECT_EQ(id, -7);
  EXPECT_EQ(word, -8);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  ExpectPortUsableAgain();
}

TEST_F(HangUpTest, BeforeTheWrite) {
  sim::Device dev;
  dev.Link(dir(), kPort);
  const TavixPort h = Tavix_ComIni(kPort, 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  dev.HangUp();
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_DO(h, 0x5A), -1);
  EXPECT_LT(SecondsSince(start), 0.9);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  ExpectPortUsableAgain();
}

// The line is held by software flow control, so the write of the command
// frame blocks; the device then goes away.
TEST_F(HangUpTest, WhileTheWriteIsBlocked) {
  HeldPort held;
  ASSERT_NO_FATAL_FAILURE(Hold(held));
  sim::Pty& line = held.line;
  const TavixPort h = held.h;

  bool frameHeld = false;
  std::thread unplug([&line, &frameHeld] {
    std::this_thread::sleep_for(milliseconds(300));
    // Nothing of the frame reached the device: the write, not the read,
    // is what waits.
    pollfd p{line.master(), POLLIN, 0};
    frameHeld = ::poll(&p, 1, 0) == 0;
    line.HangUp();
  });
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_DO(h, 0x5A), -1);
  const double took = SecondsSince(start);
  unplug.join();
  EXPECT_TRUE(frameHeld);
  EXPECT_GT(took, 0.25);               // it did block until the hang-up
  EXPECT_LT(took, kFrameWrite - 0.3);  // and not for the write timeout
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  ExpectPortUsableAgain();
}

// Held for good, the write gives up after its bounded retries of the write
// timeout (kHeldFrame in all); once the line flows again the next frame goes
// out whole and alone.
TEST_F(HangUpTest, WriteHeldForGoodGivesUp) {
  HeldPort held;
  ASSERT_NO_FATAL_FAILURE(Hold(held));
  sim::Pty& line = held.line;
  const TavixPort h = held.h;

  const auto start = Clock::now();
  EXPECT_EQ(Tavix_DO(h, 0x5A), -1);
  const double took = SecondsSince(start);
  EXPECT_GT(took, kHeldFrame - 0.15);
  EXPECT_LT(took, kHeldFrame + 3.6);

  const std::uint8_t xon = 0x11;
  ASSERT_EQ(::write(line.master(), &xon, 1), 1);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(Tavix_DO(h, 0x3C), -1);  // nobody answers
  std::uint8_t got[32];
  pollfd p{line.master(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  const ssize_t n = ::read(line.master(), got, sizeof got);
  const std::vector<std::uint8_t> frame(got, got + (n > 0 ? n : 0));
  EXPECT_EQ(frame,
            (std::vector<std::uint8_t>{0x55, 0xAA, 0x21, 0x3C, 0, 0, 0, 0x5C}));
  EXPECT_EQ(Tavix_CloseCom(h), 0);
}

}  // namespace
}  // namespace tavix::testing
