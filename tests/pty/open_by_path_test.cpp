// Tavix_ComIniPath against Tavix_ComIni on real pseudo-terminals: the same
// open whichever way the device is named, with the same exclusive hold,
// timeouts and hang-up.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "port_fixture.h"
#include "raw_peer.h"
#include "sim/port_link.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The identification comes low byte first, 0x34 0x12 for 0x1234. The last byte is the low byte of
// the sum of the others: 04 + 34 + 12 + 78 + 56 = 0x118, so 0x18.
const Bytes kInfoReply{0x04, 0x34, 0x12, 0x78, 0x56, 0x18};

// How a test names the device: by port number, or by a path to it.
struct Opener {
  const char* name;
  // Takes both the directory and the peer, though an opener needs at most one of them, so that one
  // call in Open() fits all three.
  std::function<TavixPort(const std::string& dir, const RawPeer&, int baud)>
      open;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the
// parameter as raw bytes.
void PrintTo(const Opener& o, std::ostream* os) { *os << o.name; }

// The 3 and COM3 used here must match the link the fixture's constructor makes.
const Opener kOpeners[] = {
    {"ByNumber", [](const std::string&, const RawPeer&,
                    int baud) { return Tavix_ComIni(3, baud); }},
    {"ByItsPath",
     [](const std::string&, const RawPeer& peer, int baud) {
       return Tavix_ComIniPath(peer.path().c_str(), baud);
     }},
    {"ByALinkToIt",
     [](const std::string& dir, const RawPeer&, int baud) {
       return Tavix_ComIniPath((dir + "/COM3").c_str(), baud);
     }},
};

class OpenByPathTest : public PortDir,
                       public ::testing::WithParamInterface<Opener> {
 protected:
  OpenByPathTest() { sim::LinkPort(dir(), 3, peer.path()); }
  ~OpenByPathTest() override {
    // An ASSERT that fails leaves the test before its own join, and destroying a joinable
    // std::thread ends the program. The join runs before the members are destroyed, so the thread
    // can still use peer.
    if (device.joinable()) device.join();
  }
  TavixPort Open(int baud = 9600) { return GetParam().open(dir(), peer, baud); }

  RawPeer peer;
  std::thread device;
};

TEST_P(OpenByPathTest, AnswersAndTimesOutAsThePortDoes) {
  const TavixPort h = Open(115200);
  ASSERT_NE(h, TAVIX_NO_PORT);
  device = std::thread([this] {
    // Waits for the whole 8-byte command frame, so the reply does not go out ahead of its request.
    peer.Receive(8);
    peer.Send(kInfoReply);
  });
  std::int32_t id = 0;
  std::int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h, &id, &word), 0);
  EXPECT_EQ(id, 0x1234);
  device.join();

  // Nothing answers: the read timeout of a reply frame.
  const auto start = Clock::now();
  // The device thread ended after one reply, so this second request stays unanswered.
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  const double took = SecondsSince(start);
  EXPECT_GT(took, 1.55);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
}

TEST_P(OpenByPathTest, HoldsThePortAgainstEveryOtherOpen) {
  const TavixPort h = Open();
  ASSERT_NE(h, TAVIX_NO_PORT);
  // The port is tried under all three names, whichever one the first open used.
  EXPECT_EQ(Tavix_ComIni(3, 9600), TAVIX_NO_PORT);
  EXPECT_EQ(Tavix_ComIniPath(peer.path().c_str(), 9600), TAVIX_NO_PORT);
  EXPECT_EQ(Tavix_ComIniPath((dir() + "/COM3").c_str(), 9600), TAVIX_NO_PORT);
  // A second process must be refused as well. It leaves through _exit, which skips the test
  // program's clean-up, and reports by its exit status.
  const pid_t child = ::fork();
  if (child == 0) {
    _exit(Tavix_ComIniPath(peer.path().c_str(), 9600) == TAVIX_NO_PORT ? 0 : 1);
  }
  int status = 0;
  // The child inherited a copy of the open descriptor; waiting for its end makes sure that copy is
  // gone before the port is closed and opened again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
  const TavixPort again = Open();
  EXPECT_NE(again, TAVIX_NO_PORT);
  Tavix_CloseCom(again);
}

TEST_P(OpenByPathTest, AHangUpFailsAReadAtOnce) {
  const TavixPort h = Open();
  ASSERT_NE(h, TAVIX_NO_PORT);
  device = std::thread([this] {
    // The hang-up comes after the request has arrived, so it meets the wait for the reply and not
    // the write.
    peer.Receive(8);
    peer.pty().HangUp();
  });
  std::int32_t id = 0;
  std::int32_t word = 0;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h, &id, &word), -1);
  // Well under the 1.55 s that a silent device takes at least, so the timeout cannot be what ended
  // the call.
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Openers, OpenByPathTest, ::testing::ValuesIn(kOpeners),
                         [](const ::testing::TestParamInfo<Opener>& p) {
                           // The name becomes part of the test's name, so each opener needs its
                           // own, made of letters, digits or underscores.
                           return std::string(p.param.name);
                         });

TEST_F(PortDir, APathToNoSerialPortOpensNothing) {
  const std::string file = dir() + "/plain";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // opens below.
  std::ofstream(file) << "not a port";
  for (const std::string& path :
       {file, dir() + "/missing", dir(), std::string()}) {
    EXPECT_EQ(Tavix_ComIniPath(path.c_str(), 9600), TAVIX_NO_PORT) << path;
  }
  EXPECT_EQ(Tavix_ComIniPath(nullptr, 9600), TAVIX_NO_PORT);
  RawPeer peer;
  // The path leads to a real terminal, so it is the rate that gets refused; the open that follows
  // shows that the failed attempt kept no hold.
  EXPECT_EQ(Tavix_ComIniPath(peer.path().c_str(), -5), TAVIX_NO_PORT)
      << "refused line settings";
  const TavixPort h = Tavix_ComIniPath(peer.path().c_str(), 9600);
  EXPECT_NE(h, TAVIX_NO_PORT) << "the port is free again";
  Tavix_CloseCom(h);
}

}  // namespace
}  // namespace tavix::testing
