// The library's port over real pseudo-terminals, with real timing.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>

#include <thread>

#include "exchange_times.h"
#include "port_fixture.h"
#include "raw_peer.h"
#include "sim/port_link.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

const Bytes kInfoFrame{0x55, 0xAA, 0xF7, 0, 0, 0, 0, 0xF6};
const Bytes kInfoReply{0x04, 0x34, 0x12, 0x78, 0x56, 0x18};

class PtyPortTest : public PortDir {
 protected:
  PtyPortTest() { sim::LinkPort(dir(), 3, peer.path()); }
  ~PtyPortTest() override {
    if (device.joinable()) device.join();
  }
  // The device answers the next command frame with `reply` after `delayMs`.
  void AnswerWith(Bytes reply, int delayMs = 0) {
    device = std::thread([this, reply, delayMs] {
      received = peer.Receive(8);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      peer.Send(reply);
      sentAt = Clock::now();
    });
  }
  RawPeer peer;
  std::thread device;
  Clock::time_point sentAt;
  Bytes received;
};

TEST_F(PtyPortTest, FullReplyAnsweredAtOnce) {
  const TavixPort h = Tavix_ComIni(3, 115200);
  ASSERT_NE(h, -1);
  AnswerWith(kInfoReply);
  int32_t id = 0;
  int32_t word = 0;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), 0);
  EXPECT_LT(SecondsSince(start), 0.9);  // a 6-byte reply ends the read
  device.join();
  EXPECT_EQ(received, kInfoFrame);
  EXPECT_EQ(id, 0x1234);
  EXPECT_EQ(word, 0x5678);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
}

TEST_F(PtyPortTest, SilentDeviceFailsAfterTheTotalReadTimeout) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  int32_t id = -5;
  int32_t word = -6;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  const double took = SecondsSince(start);
  EXPECT_GT(took, kSilentReply - 0.05);
  EXPECT_LT(took, kSilentReply + 1.9);
  EXPECT_EQ(id, -5);
  EXPECT_EQ(word, -6);
  Tavix_CloseCom(h);
}

TEST_F(PtyPortTest, ReadEndsOneSecondAfterTheLastByte) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  AnswerWith({0x04, 0x34, 0x12});
  int32_t id = 0;
  int32_t word = 0;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);  // incomplete frame
  const auto end = Clock::now();
  device.join();
  // Sent at once, the bytes leave the interval timeout to end the read, well
  // before the total (kSilentReply); a machine too loaded to send them at once
  // says nothing about it.
  if (sentAt - start > std::chrono::milliseconds(400)) {
    GTEST_SKIP() << "the device answered too late to tell the timeouts apart";
  }
  const double afterLastByte =
      std::chrono::duration<double>(end - sentAt).count();
  EXPECT_GT(afterLastByte, kReplyInterval - 0.05);
  EXPECT_LT(afterLastByte, kReplyInterval + 0.4);
  Tavix_CloseCom(h);
}

TEST_F(PtyPortTest, LateBytesOfAnEarlierExchangeAreDiscarded) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  // A valid reply for another device, arriving after the read gave up.
  AnswerWith({0x04, 0x11, 0x11, 0x22, 0x22, 0x6A}, 2000);
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  device.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  AnswerWith(kInfoReply);
  EXPECT_EQ(Tavix_Info(h, &id, &word), 0);
  EXPECT_EQ(id, 0x1234);
  EXPECT_EQ(word, 0x5678);
  Tavix_CloseCom(h);
}

TEST_F(PtyPortTest, SecondOpenFailsWhileTheFirstStaysUsable) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_ComIni(3, 9600), -1);

  // Another process cannot have it either, root included.
  const pid_t child = ::fork();
  if (child == 0) _exit(Tavix_ComIni(3, 9600) == -1 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  AnswerWith(kInfoReply);
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h, &id, &word), 0);
  EXPECT_EQ(Tavix_CloseCom(h), 0);

  const TavixPort again = Tavix_ComIni(3, 9600);
  EXPECT_NE(again, -1);
  Tavix_CloseCom(again);
}

TEST_F(PtyPortTest, DescriptorIsNotInheritedAndIsNotTheControllingTerminal) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::tcgetsid(h), ::getsid(0));
  Tavix_CloseCom(h);
}

TEST_F(PtyPortTest, ControlBytesPassUnchanged) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  // host to device: an EEPROM write of 0x0A0D at 0x1311
  // device to host: an identification of 0x1311, info word 0x0A0D
  AnswerWith({0x04, 0x11, 0x13, 0x0D, 0x0A, 0x3F});
  EXPECT_EQ(Tavix_EEP_WR(h, 0x1311, 0x0A0D), 0);
  device.join();
  EXPECT_THAT(received, ElementsAre(0x55, 0xAA, 0xF1, 0x11, 0x13, 0x0D, 0x0A,
                                    0xFF & (0x55 + 0xAA + 0xF1 + 0x11 + 0x13 +
                                            0x0D + 0x0A)));
  AnswerWith({0x04, 0x11, 0x13, 0x0D, 0x0A, 0x3F});
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h, &id, &word), 0);
  EXPECT_EQ(id, 0x1311);
  EXPECT_EQ(word, 0x0A0D);
  device.join();
  // zero and 0xFF bytes, both ways
  AnswerWith({0x02, 0x00, 0xFF, 0x01});
  EXPECT_EQ(Tavix_EEP_RD(h, 0xFF00), 0xFF00);
  device.join();
  EXPECT_THAT(received, ElementsAre(0x55, 0xAA, 0xF0, 0x00, 0xFF, 0, 0, 0xEE));
  Tavix_CloseCom(h);
}

TEST_F(PtyPortTest, MissingPortAndNonTerminalDoNotOpen) {
  EXPECT_EQ(Tavix_ComIni(4, 9600), -1);  // no link COM4
  const std::string file = dir() + "/plain";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ::symlink(file.c_str(), (dir() + "/COM5").c_str());
  EXPECT_EQ(Tavix_ComIni(5, 9600), -1);
}

TEST_F(PtyPortTest, BaudRates) {
  const struct {
    int32_t baud;
    bool opens;
  } cases[] = {{9600, true}, {115200, true}, {12345, true}, {250000, true},
               {0, false},   {-1, false},    {-9600, false}};
  for (const auto& c : cases) {
    const TavixPort h = Tavix_ComIni(3, c.baud);
    EXPECT_EQ(h != -1, c.opens) << c.baud;
    Tavix_CloseCom(h);
  }
  // A refused rate leaves the port closed: the next open succeeds.
  const TavixPort h = Tavix_ComIni(3, 9600);
  EXPECT_NE(h, -1);
  Tavix_CloseCom(h);
}

TEST_F(PtyPortTest, HangUpFailsAReadAtOnce) {
  const TavixPort h = Tavix_ComIni(3, 9600);
  ASSERT_NE(h, -1);
  device = std::thread([this] {
    peer.Receive(8);
    peer.pty().HangUp();
  });
  int32_t id = 0;
  int32_t word = 0;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
}

}  // namespace
}  // namespace tavix::testing
