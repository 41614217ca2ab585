// tavix.hpp on the scripted fake: results and failures as values and
// exceptions, arguments checked before anything is sent, and a Port's
// handle closed exactly once whatever the Port goes through.
#include <functional>
#include <string>

#include "fake_fixture.h"
#include "tavix.hpp"

namespace tavix {
namespace {

using fake::Op;
using testing::FakeTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CppInterfaceTest = FakeTest;

// A reply of this single byte is a refusal; no count or checksum goes with it.
constexpr std::uint8_t kRefusal = 0xFF;

// Every method of a Port that talks to the device, by the operation name its
// errors carry, and what a refusal says was asked (the tool's words).
struct Method {
  // Compared with operation() and used as the start of what(). It is the device operation's name,
  // so do_ appears as "do".
  const char* operation;
  const char* asked;
  // Each entry binds its own valid arguments, so one loop can drive methods with different
  // signatures; results are dropped.
  std::function<void(Port&)> call;
};

// The channel and address numbers in the texts repeat the arguments of the calls beside them, so
// the two must be changed together.
const Method kMethods[] = {
    {"info", "the identification", [](Port& p) { p.info(); }},
    {"ad", "the analog input conversion of channel 7",
     [](Port& p) { p.ad(7); }},
    {"cal", "the calibration", [](Port& p) { p.cal(); }},
    {"da", "the analog output write of channel 2",
     [](Port& p) { p.da(2, 0, 1); }},
    {"da_data", "the analog output load of channel 3",
     [](Port& p) { p.da_data(3, 0, 1); }},
    {"da_update", "the analog output update", [](Port& p) { p.da_update(); }},
    {"rda", "the analog output read-back of channel 255",
     [](Port& p) { p.rda(255); }},
    {"di", "the digital input read", [](Port& p) { p.di(); }},
    {"do", "the digital output write", [](Port& p) { p.do_(1); }},
    {"rdo", "the digital output read-back", [](Port& p) { p.rdo(); }},
    {"eep_rd", "the EEPROM read at address 16", [](Port& p) { p.eep_rd(16); }},
    {"eep_wr", "the EEPROM write at address 0",
     [](Port& p) { p.eep_wr(0, 1); }},
};

// One Port serves the whole table. Each method runs four times, and each run uses up exactly one
// scripted reply, so a method that made a second exchange would upset the runs after it.
TEST_F(CppInterfaceTest, FailuresAreExceptionsNamingTheOperation) {
  Port port(3);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.operation);
    fake.Reply({kRefusal});
    try {
      m.call(port);
      // Reached only if the call returned. The failure is recorded without leaving the test, so
      // the remaining methods still run.
      ADD_FAILURE() << "a refusal did not throw";
    } catch (const RefusedError& e) {
      EXPECT_STREQ(e.operation(), m.operation);
      EXPECT_EQ(std::string(e.what()),
                std::string(m.operation) + ": the device refused " + m.asked);
    }
    fake.Reply({});  // silence
    try {
      m.call(port);
      ADD_FAILURE() << "silence did not throw";
    } catch (const LinkError& e) {
      EXPECT_STREQ(e.operation(), m.operation);
      EXPECT_EQ(std::string(e.what()),
                std::string(m.operation) + ": no valid reply from the device");
    }
    // Both are a tavix::Error and a standard exception.
    fake.Reply({kRefusal});
    // The same two failures again, now caught through the base types a caller may prefer.
    EXPECT_THROW(m.call(port), Error);
    fake.Reply({});
    EXPECT_THROW(m.call(port), std::runtime_error);
  }
  // The port stays usable after its failures.
  fake.Reply({0x02, 0x5A, 0xA5, 0x01});
  // Low byte first: 0x5A, 0xA5 gives 0xA55A, and 0x02 + 0x5A + 0xA5 = 0x101 gives the checksum
  // 0x01.
  EXPECT_EQ(port.di(), 0xA55A);
}

TEST_F(CppInterfaceTest, ResultsAsValues) {
  Port port(3);
  // Four data bytes hold two 16-bit words, low byte first: the device id, then the info word. They
  // add up with the count to 0x118, hence the last byte 0x18.
  fake.Reply({0x04, 0x34, 0x12, 0x78, 0x56, 0x18});
  const Info info = port.info();
  EXPECT_EQ(info.device_id, 0x1234);
  EXPECT_EQ(info.info_word, 0x5678);

  const struct {
    const char* what;
    // The value 0xFFEE has its top bit set, so a result wrongly read as signed 16-bit would show
    // up as -18 instead of 65518.
    std::function<int(Port&)> call;
    int value;
  } reads[] = {
      {"ad", [](Port& p) { return p.ad(1); }, 0xFFEE},
      {"rda", [](Port& p) { return p.rda(1); }, 0xFFEE},
      {"di", [](Port& p) { return p.di(); }, 0xFFEE},
      {"rdo", [](Port& p) { return p.rdo(); }, 0xFFEE},
      {"eep_rd", [](Port& p) { return p.eep_rd(1); }, 0xFFEE},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    fake.Reply({0x02, 0xEE, 0xFF, 0xEF});
    EXPECT_EQ(r.call(port), r.value);
  }

  // millivolts: the input code converted for the range asked for.
  fake.Reply({0x02, 0x00, 0x80, 0x82});
  // The first argument is the channel and the second the range, whereas Tavix_ADV takes the range
  // first and then the code. The reply bytes 0x00, 0x80 are the code 0x8000.
  EXPECT_EQ(port.millivolts(0, 3), Tavix_ADV(3, 0x8000));
  EXPECT_EQ(adv(1, 65535), 10000.0);
  EXPECT_EQ(version(), Tavix_Version());
}

// Every call here needs a valid scripted reply, or it would throw before the next one is sent. The
// conversion needs two data bytes; for the writes an empty block will do, its count and checksum
// both zero.
TEST_F(CppInterfaceTest, ArgumentsReachTheDeviceAsTheCFunctionsSendThem) {
  Port port(3);
  fake.Reply({0x02, 0x00, 0x00, 0x02});
  // The true argument sets the top bit of the setting byte, 0x12 becoming 0x92, and the count 100
  // travels as the third byte.
  port.ad(255, 0x12, true, 100);
  fake.Reply({0x00, 0x00});
  port.eep_wr(65535, 0xBEEF);
  fake.Reply({0x00, 0x00});
  port.da_data(7, 255, 65535);
  fake.Reply({0x00, 0x00});
  port.do_(255);
  const auto written = testing::Written(fake);
  // Each call sends a single frame, and the checks below rely on the order of the calls.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], testing::FrameOf(Command::AD, {255, 0x92, 100, 0}));
  EXPECT_EQ(written[1],
            testing::FrameOf(Command::EEP_WR, {0xFF, 0xFF, 0xEF, 0xBE}));
  EXPECT_EQ(written[2],
            testing::FrameOf(Command::DA_Data, {7, 255, 0xFF, 0xFF}));
  EXPECT_EQ(written[3], testing::FrameOf(Command::DO, {255, 0, 0, 0}));
}

// The values sit just past either end of each range, or well outside it. Unlike the C functions,
// which cut wide arguments, these calls name the operation, the argument and its limits.
TEST_F(CppInterfaceTest, ArgumentsOutOfRangeThrowBeforeAnythingIsSent) {
  Port port(3);
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { port.ad(256); }, "ad: channel 256 is outside 0 to 255"},
      {[&] { port.ad(-1); }, "ad: channel -1 is outside 0 to 255"},
      {[&] { port.ad(0, 256); }, "ad: setting 256 is outside 0 to 255"},
      {[&] { port.ad(0, 0, false, 101); }, "ad: count 101 is outside 0 to 100"},
      {[&] { port.ad(0, 0, false, -1); }, "ad: count -1 is outside 0 to 100"},
      {[&] { port.millivolts(0, 4); }, "millivolts: range 4 is outside 0 to 3"},
      {[&] { port.da(256, 0, 0); }, "da: channel 256 is outside 0 to 255"},
      {[&] { port.da(0, -1, 0); }, "da: setting -1 is outside 0 to 255"},
      {[&] { port.da(0, 0, 65536); }, "da: value 65536 is outside 0 to 65535"},
      {[&] { port.da_data(0, 0, -1); },
       "da_data: value -1 is outside 0 to 65535"},
      {[&] { port.rda(256); }, "rda: channel 256 is outside 0 to 255"},
      {[&] { port.do_(256); }, "do: outputs 256 is outside 0 to 255"},
      {[&] { port.eep_rd(70000); },
       "eep_rd: address 70000 is outside 0 to 65535"},
      {[&] { port.eep_wr(0, 70000); },
       "eep_wr: value 70000 is outside 0 to 65535"},
      {[&] { port.eep_wr(-1, 0); }, "eep_wr: address -1 is outside 0 to 65535"},
      {[] { adv(4, 0); }, "adv: range 4 is outside 0 to 3"},
      {[] { adv(0, 65536); }, "adv: code 65536 is outside 0 to 65535"},
      {[] { adv(0, -1); }, "adv: code -1 is outside 0 to 65535"},
      {[] { find(65536); }, "find: device_id 65536 is outside 0 to 65535"},
      {[] { find(1, 0); }, "find: baud 0 is outside 1 to 2147483647"},
      {[] { Port(0); }, "open: port 0 is outside 1 to 255"},
      {[] { Port(256); }, "open: port 256 is outside 1 to 255"},
      {[] { Port(1, -9600); }, "open: baud -9600 is outside 1 to 2147483647"},
  };
  // The Port above has already been opened, so the count is taken here and compared afterwards.
  // The cases for find and the Port constructors must not add to it.
  const std::size_t opened = fake.CallsOf(Op::Open).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The arguments are checked before any exchange starts, so not even a partial command has gone
  // out.
  EXPECT_TRUE(fake.CallsOf(Op::Write).empty());
  EXPECT_EQ(fake.CallsOf(Op::Open).size(), opened);
}

TEST_F(CppInterfaceTest, AFailedOpenThrowsOpenErrorWithThePortAndWhy) {
  fake.script.openFails = true;
  // The expected path comes from the library, so the test does not fix how port 12 is named on the
  // platform.
  const std::string path = port_path(12);
  ASSERT_FALSE(path.empty());
  // The scripted port's account of the failure names the path and the rate.
  const std::string why =
      "cannot open " + path + ": the scripted port at 19200 baud";
  try {
    Port port(12, 19200);
    ADD_FAILURE() << "no exception";
  } catch (const OpenError& e) {
    EXPECT_STREQ(e.operation(), "open");
    EXPECT_EQ(e.port(), 12);
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(e.reason(), why);
    // The message puts the operation and port number before the reason; an open by path has no
    // port number and leaves that part out.
    EXPECT_EQ(std::string(e.what()), "open: port 12: " + why);
    // Copies share what they say.
    const OpenError copy = e;
    EXPECT_STREQ(copy.what(), e.what());
    EXPECT_EQ(copy.path(), path);
  }
  // A failed open yields no handle, so there must be nothing to close.
  EXPECT_TRUE(fake.CallsOf(Op::Close).empty());
}

TEST_F(CppInterfaceTest, OpensByPath) {
  {
    // The inner block ends the Port's life before the counts below, so its one close is already
    // recorded.
    Port port("/dev/ttyUSB7", 19200);
    EXPECT_EQ(port.handle(), 7);
    fake.Reply({0x02, 0x5A, 0xA5, 0x01});
    EXPECT_EQ(port.di(), 0xA55A);
  }
  ASSERT_EQ(fake.CallsOf(Op::OpenPath).size(), 1u);
  EXPECT_EQ(fake.CallsOf(Op::OpenPath)[0].name, "/dev/ttyUSB7");
  EXPECT_EQ(fake.CallsOf(Op::Close).size(), 1u);

  fake.script.openFails = true;
  try {
    Port port("/dev/ttyUSB7");
    ADD_FAILURE() << "no exception";
  } catch (const OpenError& e) {
    // Port 0 stands for an open by path, as no valid port has that number.
    EXPECT_EQ(e.port(), 0);
    EXPECT_EQ(e.path(), "/dev/ttyUSB7");
    // The rate was not given, so the default of 9600 shows up in the reason.
    EXPECT_STREQ(e.what(),
                 "open: cannot open /dev/ttyUSB7: the scripted port at 9600 "
                 "baud");
  }
  // Nothing is opened for a path that C cannot carry whole.
  for (const std::string& bad :
       {std::string(), std::string("/dev/tty\0S1", 11)}) {
    // The second string is 11 characters long with a null after the eighth, so C would see only
    // "/dev/tty". The braces matter: Port(bad) as a statement would declare a variable named bad.
    EXPECT_THROW(Port{bad}, std::invalid_argument);
  }
  EXPECT_THROW(Port("/dev/ttyUSB7", 0), std::out_of_range);
  // The two are the successful open and the scripted failure; the bad paths and the zero rate
  // added none.
  EXPECT_EQ(fake.CallsOf(Op::OpenPath).size(), 2u);
}

TEST_F(CppInterfaceTest, PortsAsTheLibraryListsThem) {
  sys::PortEntry usb;
  usb.path = "/dev/ttyUSB0";
  usb.com = 3;
  usb.byId = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
  // Tabs separate the fields of the list text, so this one has to arrive as a space; left as it
  // is, it would split the description in two and shift every later field.
  usb.description = "FT232R\tUSB UART";  // a tab inside a value
  usb.vid = "0403";
  usb.pid = "6001";
  usb.serial = "A50285BI";
  usb.kind = "usb";
  usb.latencyMs = 16;
  sys::PortEntry console;
  console.path = "/dev/ttyS0";
  console.kind = "uart";
  console.console = true;
  fake.script.ports = {usb, console};

  const std::vector<PortInfo> listed = ports();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path, "/dev/ttyUSB0");
  EXPECT_EQ(listed[0].com, 3);
  EXPECT_EQ(listed[0].by_id, usb.byId);
  EXPECT_EQ(listed[0].description, "FT232R USB UART");
  EXPECT_EQ(listed[0].vid, "0403");
  EXPECT_EQ(listed[0].pid, "6001");
  EXPECT_EQ(listed[0].serial, "A50285BI");
  EXPECT_EQ(listed[0].latency_timer_ms, 16);
  EXPECT_FALSE(listed[0].console);
  EXPECT_EQ(listed[1].path, "/dev/ttyS0");
  // An unassigned number comes back as no value, not as 0, and the same goes for an unknown
  // latency.
  EXPECT_EQ(listed[1].com, std::nullopt);
  EXPECT_TRUE(listed[1].console);
  EXPECT_EQ(listed[1].latency_timer_ms, std::nullopt);

  fake.script.ports.clear();
  EXPECT_TRUE(ports().empty());
}

// The C++ call must agree with the C export for the same number, from the first port to the last,
// and turns a number outside the range into an exception.
TEST_F(CppInterfaceTest, PortPathIsTheLibrarys) {
  for (int port : {1, 9, 10, 63, 255}) {
    char buffer[512] = {};
    const std::int32_t n = Tavix_PortPath(port, buffer, sizeof buffer);
    ASSERT_GT(n, 1);
    EXPECT_EQ(port_path(port), std::string(buffer));
  }
  EXPECT_THROW(port_path(0), std::out_of_range);
}

TEST_F(CppInterfaceTest, TheHandleIsClosedExactlyOnce) {
  // Counts every close since the test began, so the expected numbers below build up from block to
  // block.
  const auto closes = [&] { return fake.CallsOf(Op::Close).size(); };
  {
    Port port(3);
    EXPECT_TRUE(port.is_open());
    EXPECT_EQ(port.handle(), 7);
  }
  EXPECT_EQ(closes(), 1u);

  {
    Port a(3);
    Port b(std::move(a));
    EXPECT_FALSE(a.is_open());  // NOLINT(bugprone-use-after-move)
    // Moving takes the handle out of the source, which is why its close() and its destructor do
    // nothing.
    EXPECT_EQ(a.handle(), TAVIX_NO_PORT);
    EXPECT_TRUE(b.is_open());
    a.close();
    EXPECT_EQ(closes(), 1u);
    Port c(4);
    // Two handles are held here, and the one in c would be lost if the assignment only overwrote
    // it. That close makes the count 2; the handle taken from b is closed later.
    c = std::move(b);  // closes c's own port first
    EXPECT_EQ(closes(), 2u);
    c.close();
    c.close();
    EXPECT_EQ(closes(), 3u);
    EXPECT_FALSE(c.is_open());
  }
  // All three Ports have been destroyed by now without adding a close, since none of them still
  // held a handle.
  EXPECT_EQ(closes(), 3u);
}

TEST_F(CppInterfaceTest, AClosedOrMovedFromPortRefusesCalls) {
  Port a(3);
  Port b(std::move(a));
  b.close();
  // The moved-from Port and the explicitly closed one must behave alike.
  for (Port* p : {&a, &b}) {
    for (const Method& m : kMethods) {
      SCOPED_TRACE(m.operation);
      try {
        m.call(*p);
        ADD_FAILURE() << "no exception";
      } catch (const std::logic_error& e) {
        // The type alone is not enough: std::out_of_range is also a std::logic_error, so only the
        // text shows that the closed port was the reason.
        EXPECT_EQ(std::string(e.what()),
                  std::string(m.operation) + ": the port is closed");
      }
    }
  }
  EXPECT_TRUE(fake.CallsOf(Op::Write).empty());
}

TEST_F(CppInterfaceTest, FindTriesPortsInOrderAndPrintsNothing) {
  // Port 1 refuses, port 2 has another device, port 3 the one looked for.
  fake.Reply({kRefusal});
  // This reply is valid but carries the id 0x1235, one more than the id looked for, so the search
  // must go on.
  fake.Reply({0x04, 0x35, 0x12, 0x00, 0x00, 0x4B});
  fake.Reply({0x04, 0x34, 0x12, 0x00, 0x00, 0x4A});
  ::testing::internal::CaptureStdout();
  const std::optional<int> found = find(0x1234, 19200);
  // Capturing ends here, ahead of the other checks, so that their failure messages are not
  // swallowed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(found, 3);
  // The search stops at the match, and the port it found is closed too: the caller gets a number,
  // not an open port.
  EXPECT_EQ(fake.CallsOf(Op::Open).size(), 3u);
  EXPECT_EQ(fake.CallsOf(Op::Close).size(), 3u);

  // Every searched port silent: nothing found, every port closed again.
  fake.Reset();
  EXPECT_EQ(find(0x1234), std::nullopt);
  // Both ends of the search range are tried, hence the + 1.
  const int searched = TAVIX_SEARCH_LAST_PORT - TAVIX_SEARCH_FIRST_PORT + 1;
  EXPECT_EQ(fake.CallsOf(Op::Open).size(), std::size_t(searched));
  EXPECT_EQ(fake.CallsOf(Op::Close).size(), std::size_t(searched));
}

}  // namespace
}  // namespace tavix
