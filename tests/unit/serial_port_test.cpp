/*
 * Runs the port open, close, write, status and read calls against a scripted fake platform and
 * checks the platform calls they make as well as what they return. A test sets fields of
 * fake.script, makes its library call, then inspects fake.calls, whole or filtered by operation.
 * The fake's open gives handle 7, so a 7 in an expectation means the opened port was passed on.
 * Script and recorded calls are shared within a test and fake.Reset() clears both, so a loop over
 * cases resets first and fills in the script afterwards.
 */
#include "link/serial_port.h"

#include <climits>

#include "fake_fixture.h"
#include "shared/timing.h"
#include "tavix.h"

namespace tavix {
namespace {

using fake::Op;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeTest;

using OpenTest = FakeTest;

TEST_F(OpenTest, MakesThePlatformCallsOfTheOpenInOrder) {
  EXPECT_EQ(Tavix_ComIni(3, 19200), 7);

  // The match is exact in order and length, so one extra call fails too. Exclusive mode comes
  // before the calls that set the port up, and low latency comes last, once the line settings have
  // been accepted.
  EXPECT_THAT(fake.Ops(),
              ElementsAre(Op::Open, Op::TakeExclusiveMode, Op::SetupQueues,
                          Op::ApplyPortTimeouts, Op::GetLine, Op::SetLine,
                          Op::EnterLowLatency));
  // The indexes used below follow the order just checked: 0 is the open, 2 the queue set-up.
  const auto& open = fake.calls[0];
  EXPECT_EQ(open.name, "COM3");
  EXPECT_THAT(fake.calls[2].args, ElementsAre(512u, 512u));
  // The timeouts the open installs.
  const sys::Timeouts& t = sys::kPortTimeouts;
  EXPECT_EQ(t.readInterval, 1000u);
  EXPECT_EQ(t.readTotalMultiplier, 100u);
  EXPECT_EQ(t.readTotalConstant, 1000u);
  EXPECT_EQ(t.writeTotalMultiplier, 100u);
  EXPECT_EQ(t.writeTotalConstant, 1000u);
  // The open is the call that yields the handle, so its own record is exempted by comparing 7 with
  // 7. The later calls must carry the handle it gave.
  for (const auto& c : fake.calls)
    EXPECT_EQ(c.op == Op::Open ? 7 : c.handle, 7);
}

// A device path opens as a port number does, from the first call after the
// open on: the same set-up, the same failures, the same handle.
TEST_F(OpenTest, ByPathIsTheOpenByNumberWithTheDeviceNamed) {
  // Both ways of opening run under the same script and must give the same result. Each lambda
  // starts from a default Script and changes the one field its case is about.
  const struct {
    const char* name;
    fake::Script script;
    std::int32_t result;
  } cases[] = {{"works", {}, 7},
               {"open fails",
                [] {
                  fake::Script s;
                  s.openFails = true;
                  return s;
                }(),
                -1},
               {"settings refused",
                [] {
                  fake::Script s;
                  s.setLineFails = true;
                  return s;
                }(),
                -1},
               {"no low-latency mode",
                [] {
                  fake::Script s;
                  s.noLowLatency = true;
                  return s;
                }(),
                7},
               {"a real port already in exclusive mode",
                [] {
                  fake::Script s;
                  s.exclusive = {true, false};
                  return s;
                }(),
                -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Reset();
    fake.script = c.script;
    EXPECT_EQ(Tavix_ComIni(3, 19200), c.result);
    // A copy, because the Reset() for the second round clears fake.calls.
    const std::vector<fake::Call> byNumber = fake.calls;
    fake.Reset();
    fake.script = c.script;
    EXPECT_EQ(Tavix_ComIniPath("/dev/ttyUSB0", 19200), c.result);
    // Fatal on purpose: the loop below indexes fake.calls by the size of byNumber.
    ASSERT_EQ(fake.calls.size(), byNumber.size());
    EXPECT_EQ(fake.calls[0].op, Op::OpenPath);
    EXPECT_EQ(fake.calls[0].name, "/dev/ttyUSB0");
    // Starts at 1 because call 0 differs by design, Open with "COM3" against OpenPath with the
    // device path.
    for (std::size_t i = 1; i < byNumber.size(); ++i) {
      EXPECT_EQ(fake.calls[i].op, byNumber[i].op) << i;
      EXPECT_EQ(fake.calls[i].handle, byNumber[i].handle) << i;
      EXPECT_EQ(fake.calls[i].args, byNumber[i].args) << i;
      EXPECT_EQ(fake.calls[i].line.baudRate, byNumber[i].line.baudRate) << i;
    }
  }
}

// A null path is answered with -1 before the platform is asked for anything.
TEST_F(OpenTest, NoPathOpensNothing) {
  EXPECT_EQ(Tavix_ComIniPath(nullptr, 9600), -1);
  EXPECT_TRUE(fake.calls.empty());
}

// Low latency is asked for only of a port whose line is set up; a driver
// without it leaves the port as it is.
TEST_F(OpenTest, LowLatencyOnlyForAPortThatIsSetUp) {
  fake.script.setLineFails = true;
  Tavix_ComIni(4, 9600);
  EXPECT_TRUE(fake.CallsOf(Op::EnterLowLatency).empty());
  // The reset also drops setLineFails, so the second half runs with noLowLatency alone.
  fake.Reset();
  fake.script.noLowLatency = true;
  EXPECT_EQ(Tavix_ComIni(4, 9600), 7);
  EXPECT_TRUE(fake.CallsOf(Op::Close).empty());
}

// The times that the header, the tools and the documentation state for an
// exchange follow from those timeouts and the frame sizes.
TEST(ExchangeTimesTest, AreTheStatedOnes) {
  using std::chrono::milliseconds;
  // A silent reply costs the read constant plus six bytes, 1000 + 6 * 100 = 1600 ms. An eight-byte
  // frame gets 1000 + 8 * 100 = 1800 ms to go out, and 5400 is three times that.
  EXPECT_EQ(kSilentReplyTime, milliseconds(1600));
  EXPECT_EQ(kReplyIntervalTime, milliseconds(1000));
  EXPECT_EQ(kFrameWriteTime, milliseconds(1800));
  EXPECT_EQ(kHeldFrameTime, milliseconds(5400));
}

// The marker comes from the line block that the fake's GetLine hands out. Finding it in SetLine
// shows that the open changes the block it read rather than building a fresh one.
TEST_F(OpenTest, SetsFourLineFieldsAndKeepsTheRest) {
  // The rate is not range-checked here: a signed value travels as its 32-bit pattern, so -1 is
  // sent as 0xFFFFFFFF and refusing it is left to the platform.
  const struct {
    std::int32_t baud;
    std::uint32_t sent;
  } cases[] = {{9600, 9600}, {115200, 115200},  {12345, 12345},
               {0, 0},       {-1, 0xFFFFFFFFu}, {INT_MAX, 0x7FFFFFFFu}};
  for (const auto& c : cases) {
    fake.Reset();
    Tavix_ComIni(1, c.baud);
    const auto set = fake.CallsOf(Op::SetLine);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].line.baudRate, c.sent) << c.baud;
    EXPECT_EQ(set[0].line.byteSize, 8);
    EXPECT_EQ(set[0].line.parity, 0);
    EXPECT_EQ(set[0].line.stopBits, 0);
    EXPECT_EQ(set[0].line.native.marker, fake::kNativeMarker);
  }
}

// Port numbers are not checked either, so 0 and negative ones still form a name. INT_MIN is the
// edge where negating the number to print its digits would overflow.
TEST_F(OpenTest, FormsTheDeviceNameWithoutPrefixOrPadding) {
  const struct {
    std::int32_t port;
    const char* name;
  } cases[] = {{1, "COM1"},
               {9, "COM9"},
               {10, "COM10"},
               {63, "COM63"},
               {0, "COM0"},
               {-1, "COM-1"},
               {INT_MIN, "COM-2147483648"},
               {INT_MAX, "COM2147483647"}};
  for (const auto& c : cases) {
    fake.Reset();
    Tavix_ComIni(c.port, 9600);
    EXPECT_EQ(fake.calls.at(0).name, c.name);
  }
}

// With no handle there is nothing to close, so the refused open is the whole record.
TEST_F(OpenTest, RefusedOpenReturnsMinusOneAndMakesNoFurtherCall) {
  fake.script.openFails = true;
  EXPECT_EQ(Tavix_ComIni(4, 9600), -1);
  EXPECT_THAT(fake.Ops(), ElementsAre(Op::Open));
}

// The close has to come last and on handle 7, or the failed open would leave the port held with no
// handle for the caller to release.
TEST_F(OpenTest, RefusedLineSettingsCloseThePort) {
  fake.script.setLineFails = true;
  EXPECT_EQ(Tavix_ComIni(4, -5), -1);
  EXPECT_EQ(fake.Ops().back(), Op::Close);
  EXPECT_EQ(fake.calls.back().handle, 7);
}

TEST_F(OpenTest, ARealPortAlreadyInExclusiveModeIsInUse) {
  const struct {
    bool wasSet, pseudoTerminal;
    bool opens;
  } cases[] = {
      {false, false, true},
      {false, true, true},
      {true, false, false},  // a live holder: the kernel ends it at the close
      {true, true, true},    // may have outlived its holder: the lock decides
  };
  for (const auto& c : cases) {
    fake.Reset();
    fake.script.exclusive = {c.wasSet, c.pseudoTerminal};
    if (c.opens) {
      EXPECT_EQ(Tavix_ComIni(4, 9600), 7);
      EXPECT_EQ(fake.CallsOf(Op::SetLine).size(), 1u);
    } else {
      // The refusal comes before the queues, timeouts and line settings, so the port's present
      // holder keeps its set-up.
      EXPECT_EQ(Tavix_ComIni(4, 9600), -1);
      EXPECT_THAT(fake.Ops(),
                  ElementsAre(Op::Open, Op::TakeExclusiveMode, Op::Close));
      EXPECT_EQ(fake.calls.back().handle, 7);
    }
  }
}

TEST_F(OpenTest, FailedReadOfCurrentSettingsIsNotActedOn) {
  fake.script.getLineFails = true;
  EXPECT_EQ(Tavix_ComIni(4, 9600), 7);
  EXPECT_EQ(fake.CallsOf(Op::Close).size(), 0u);
}

using CloseTest = FakeTest;

// -1 is what a failed open returns, so closing that result ends without a platform call.
TEST_F(CloseTest, NoPortMakesNoCall) {
  EXPECT_EQ(Tavix_CloseCom(-1), -1);
  EXPECT_TRUE(fake.calls.empty());
}

// Both platform calls are made even for a handle that is no port; the result follows the close.
// Handle 12 differs from the fake's usual 7, which shows that the caller's value is the one used.
TEST_F(CloseTest, APortGivesZeroAndAnythingElseMinusOne) {
  for (const bool port : {true, false}) {
    fake.Reset();
    fake.script.notAPort = !port;
    EXPECT_EQ(Tavix_CloseCom(12), port ? 0 : -1);
    // The low-latency mode goes back to what the open found, first.
    ASSERT_THAT(fake.Ops(), ElementsAre(Op::LeaveLowLatency, Op::Close));
    EXPECT_EQ(fake.calls[0].handle, 12);
    EXPECT_EQ(fake.calls[1].handle, 12);
  }
}

class WriteTest : public FakeTest {
 protected:
  // Distinct values, so that a write resumed at the wrong offset shows in the recorded bytes.
  const std::uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// 0x000C is 0x0004 plus 0x0008, which discards pending output and input so that an old reply is
// not read as the answer to this frame.
TEST_F(WriteTest, ClearsErrorsPurgesThenWritesEveryByte) {
  EXPECT_EQ(ComWrite(7, 8, frame), 0);
  ASSERT_THAT(fake.Ops(), ElementsAre(Op::ClearError, Op::Purge, Op::Write));
  EXPECT_THAT(fake.calls[1].args, ElementsAre(0x000Cu));
  EXPECT_THAT(fake.calls[2].bytes, ElementsAreArray(frame));
}

TEST_F(WriteTest, ShortWriteContinuesBehindTheLastByteWritten) {
  // Five bytes go out and leave 6, 7, 8; one more leaves 7, 8. The third write is past the script
  // and takes the rest.
  fake.script.writes = {{true, 5}, {true, 1}};
  EXPECT_EQ(ComWrite(7, 8, frame), 0);
  EXPECT_THAT(testing::Written(fake),
              ElementsAre(ElementsAreArray(frame), ElementsAre(6, 7, 8),
                          ElementsAre(7, 8)));
}

TEST_F(WriteTest, FailingCallEndsAtOnce) {
  fake.script.writes = {{true, 5}, {false, 0}};
  EXPECT_EQ(ComWrite(7, 8, frame), -1);
  EXPECT_EQ(fake.CallsOf(Op::Write).size(), 2u);
  EXPECT_EQ(fake.CallsOf(Op::Purge).size(), 1u);  // nothing discarded after

  fake.Reset();
  fake.script.writes = {{false, 0}};
  EXPECT_EQ(ComWrite(7, 8, frame), -1);
  EXPECT_EQ(fake.CallsOf(Op::Write).size(), 1u);
}

TEST_F(WriteTest, FailedDiscardWritesNothing) {
  fake.script.purgeFails = true;  // as on a file, a pipe, a stale handle
  EXPECT_EQ(ComWrite(7, 8, frame), -1);
  EXPECT_THAT(fake.Ops(), ElementsAre(Op::ClearError, Op::Purge));
}

TEST_F(WriteTest, WritesThatMoveNothingAreBounded) {
  // Far more stalls than the bound are scripted, so the count below comes from the limit and not
  // from a script that ran out.
  fake.script.writes.assign(100, {true, 0});
  EXPECT_EQ(ComWrite(7, 8, frame), -1);
  EXPECT_EQ(fake.CallsOf(Op::Write).size(),
            static_cast<std::size_t>(kMaxStalledWrites));
}

TEST_F(WriteTest, ProgressResetsTheBound) {
  // Four writes move nothing, but at most two in a row, and 3 + 5 makes up the eight bytes. A
  // bound on the total would count differently from one on the run.
  fake.script.writes = {{true, 0}, {true, 0}, {true, 3},
                        {true, 0}, {true, 0}, {true, 5}};
  EXPECT_EQ(ComWrite(7, 8, frame), 0);
  EXPECT_EQ(fake.CallsOf(Op::Write).size(), 6u);
}

using StatusTest = FakeTest;

TEST_F(StatusTest, ReportsTheFlagsAndTheQueueCounts) {
  fake.script.lineErrors = 0x0008;  // a framing error
  fake.script.queues = {17, 3};
  // Starting at -1 makes an output that was left unwritten visible.
  std::int32_t in = -1;
  std::int32_t out = -1;
  EXPECT_EQ(ComStatus(7, &in, &out), 0x0008u);
  EXPECT_EQ(in, 17);
  EXPECT_EQ(out, 3);
  ASSERT_THAT(fake.Ops(), ElementsAre(Op::ClearError));
  EXPECT_THAT(fake.calls[0].args, ElementsAre(1u));  // counts asked for
  EXPECT_EQ(fake.calls[0].handle, 7);
}

// Null outputs turn the argument from 1 to 0, so no counts are requested, while the error flags
// still come back.
TEST_F(StatusTest, WithoutOutputsOnlyResetsTheLine) {
  fake.script.lineErrors = 0x0002;
  EXPECT_EQ(ComStatus(7, nullptr, nullptr), 0x0002u);
  ASSERT_THAT(fake.Ops(), ElementsAre(Op::ClearError));
  EXPECT_THAT(fake.calls[0].args, ElementsAre(0u));
}

using ReadTest = FakeTest;

// Three of six bytes are returned as they are; the read does not loop to fill the buffer.
TEST_F(ReadTest, MakesOneCallAndReturnsTheCount) {
  fake.Reply({0xA, 0xB, 0xC});
  std::uint8_t buffer[6] = {};
  EXPECT_EQ(ComRead(7, 6, buffer), 3);
  ASSERT_THAT(fake.Ops(), ElementsAre(Op::Read));
  EXPECT_THAT(fake.calls[0].args, ElementsAre(6u));
  EXPECT_THAT(std::vector<std::uint8_t>(buffer, buffer + 3),
              ElementsAre(0xA, 0xB, 0xC));
}

// Zero bytes gives 0, not -1, and no purge follows.
TEST_F(ReadTest, NothingArrivingIsNoFailure) {
  std::uint8_t buffer[6] = {};
  EXPECT_EQ(ComRead(7, 6, buffer), 0);
  EXPECT_THAT(fake.Ops(), ElementsAre(Op::Read));
}

// 0x000F adds 0x0001 and 0x0002 to the write's 0x000C, so pending transfers are aborted as well as
// the queues cleared.
TEST_F(ReadTest, FailedReadAbortsAndDiscardsBothDirections) {
  fake.script.reads = {{false, {}}};
  std::uint8_t buffer[6] = {};
  EXPECT_EQ(ComRead(7, 6, buffer), -1);
  ASSERT_THAT(fake.Ops(), ElementsAre(Op::Read, Op::Purge));
  EXPECT_THAT(fake.calls[1].args, ElementsAre(0x000Fu));
}

}  // namespace
}  // namespace tavix
