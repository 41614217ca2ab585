// Tavix_FCom on the scripted fake: which ports it opens, in which order,
// what it sends, closes and prints.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fake_fixture.h"
#include "search_output.h"
#include "tavix.h"

namespace tavix {
namespace {

using fake::Op;
using ::testing::Each;
using ::testing::ElementsAreArray;
using testing::FakeTest;
using testing::SearchOutput;

std::vector<std::string> PortNames(int last) {
  std::vector<std::string> out;
  for (int n = 1; n <= last; ++n) out.push_back("COM" + std::to_string(n));
  return out;
}

std::vector<std::uint8_t> InfoReply(std::uint16_t id) {
  std::vector<std::uint8_t> r{0x04, static_cast<std::uint8_t>(id),
                              static_cast<std::uint8_t>(id >> 8), 0x00, 0x01};
  r.push_back(static_cast<std::uint8_t>(r[0] + r[1] + r[2] + r[3] + r[4]));
  return r;
}

class SearchTest : public FakeTest {
 protected:
  std::int32_t Search(std::int32_t wantedId, std::int32_t baud = 19200) {
    ::testing::internal::CaptureStdout();
    const std::int32_t port = Tavix_FCom(wantedId, baud);
    printed = ::testing::internal::GetCapturedStdout();
    return port;
  }
  std::vector<std::string> Opened() const {
    std::vector<std::string> out;
    for (const auto& c : fake.CallsOf(Op::Open)) out.push_back(c.name);
    return out;
  }
  // Every opened port: one write of the identification frame, one read,
  // then the close, before the next port is opened.
  void ExpectOneExchangeAndCloseEach(std::size_t ports) const {
    std::vector<Op> perPort;
    for (const Op op : fake.Ops()) {
      if (op == Op::Write || op == Op::Read || op == Op::Close ||
          op == Op::Open) {
        perPort.push_back(op);
      }
    }
    std::vector<Op> expected;
    for (std::size_t i = 0; i < ports; ++i) {
      expected.insert(expected.end(),
                      {Op::Open, Op::Write, Op::Read, Op::Close});
    }
    EXPECT_EQ(perPort, expected);
    EXPECT_THAT(testing::Written(fake),
                Each(ElementsAreArray({0x55, 0xAA, 0xF7, 0, 0, 0, 0, 0xF6})));
    for (const auto& c : fake.CallsOf(Op::Close)) EXPECT_EQ(c.handle, 7);
  }
  std::string printed;
};

TEST_F(SearchTest, StopsAtTheFirstMatchingPort) {
  for (const std::uint16_t id : {std::uint16_t{1}, std::uint16_t{2},
                                 std::uint16_t{0x1233}, std::uint16_t{0x1235}})
    fake.Reply(InfoReply(id));
  fake.Reply(InfoReply(0x1234));
  fake.Reply(InfoReply(0x1234));  // a second match, never asked for
  EXPECT_EQ(Search(0x1234), 5);
  EXPECT_EQ(Opened(), PortNames(5));
  EXPECT_EQ(printed, SearchOutput(5));
  ExpectOneExchangeAndCloseEach(5);
}

TEST_F(SearchTest, PassesTheBaudRateToEveryOpen) {
  fake.Reply(InfoReply(9));
  fake.Reply(InfoReply(8));
  EXPECT_EQ(Search(8, 57600), 2);
  const auto lines = fake.CallsOf(Op::SetLine);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& c : lines) EXPECT_EQ(c.line.baudRate, 57600u);
}

TEST_F(SearchTest, NoPortAtAllTriesAllSixtyThree) {
  fake.script.openFails = true;
  EXPECT_EQ(Search(1), -1);
  EXPECT_EQ(Opened(), PortNames(63));
  EXPECT_EQ(printed, SearchOutput(63));
  EXPECT_EQ(printed.size(), 504u);
  EXPECT_TRUE(fake.CallsOf(Op::Write).empty());
  EXPECT_TRUE(fake.CallsOf(Op::Close).empty());
}

// Identifications outside 0..65535 never match, not even the device whose
// 16 bits they share.
TEST_F(SearchTest, WantedIdOutsideSixteenBitsMatchesNothing) {
  const struct {
    std::int32_t wanted;
    std::uint16_t reported;
  } cases[] = {{-1, 0xFFFF}, {65536, 0x0000}, {0x11234, 0x1234}};
  for (const auto& c : cases) {
    fake.Reset();
    for (int i = 0; i < 63; ++i) fake.Reply(InfoReply(c.reported));
    EXPECT_EQ(Search(c.wanted), -1) << c.wanted;
    EXPECT_EQ(printed, SearchOutput(63)) << c.wanted;
    ExpectOneExchangeAndCloseEach(63);
  }
}

// A failed identification is no match, whatever the id would have been:
// here the wanted id is 0, the value an uninitialised output might hold.
TEST_F(SearchTest, FailedIdentificationIsNoMatch) {
  const std::vector<std::vector<std::uint8_t>> failures = {
      {0xFF},                                // refused
      {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},  // refused, followed by zeros
      {0x04, 0x00, 0x00, 0x00, 0x00, 0x05},  // wrong checksum
      {0x04, 0x00, 0x00},                    // cut short
      {},                                    // silent
  };
  for (const auto& reply : failures) {
    fake.Reset();
    for (int i = 0; i < 63; ++i) fake.Reply(reply);
    EXPECT_EQ(Search(0), -1);
    ExpectOneExchangeAndCloseEach(63);
  }
  fake.Reset();
  for (const auto& reply : failures) fake.Reply(reply);
  fake.Reply(InfoReply(0));
  EXPECT_EQ(Search(0), static_cast<std::int32_t>(failures.size()) + 1);
}

TEST_F(SearchTest, PortThatFailsItsLineSettingsIsPassedOver) {
  fake.script.setLineFails = true;
  EXPECT_EQ(Search(1), -1);
  EXPECT_EQ(printed, SearchOutput(63));
  EXPECT_TRUE(fake.CallsOf(Op::Write).empty());
}

// Standard output on a pipe, buffered as the stream already is (fully, or
// by lines, and no line end is written): what reaches the pipe before the
// test's flush is what the search flushed itself.
TEST_F(SearchTest, LeavesFlushingToTheStream) {
  fake.script.openFails = true;
  std::fflush(stdout);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int saved = ::dup(1);
  ::dup2(pipeFds[1], 1);

  const std::int32_t port = Tavix_FCom(1, 9600);
  pollfd p{pipeFds[0], POLLIN, 0};
  const int readyBeforeFlush = ::poll(&p, 1, 0);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pipeFds[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) {
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);

  EXPECT_EQ(port, -1);
  EXPECT_EQ(readyBeforeFlush, 0);
  EXPECT_EQ(out, SearchOutput(63));  // no line end either
}

}  // namespace
}  // namespace tavix
