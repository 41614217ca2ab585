// The host layer's pure parts: the number reader, the device labels, the
// device choice's refusals, the stop signal and the times in text.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/devices.h"
#include "host/exit_codes.h"
#include "host/number.h"
#include "host/port.h"
#include "host/time_text.h"
#include "stop_signal/stop_signal.h"

namespace tavix::host {
namespace {

// Pins the host helpers' results down to the exact text, since users and file names see these
// strings as they are. The time, number and label tests call functions with fixed inputs and
// compare what comes back. The refusal tests catch Error and compare both its exit code and its
// whole message. The stop tests send real signals to the test process, so a StopSignal has to
// exist before each signal is sent and its scope decides which handlers are in force.
TEST(TimeText, IsoUtcWithMicrosecondsSecondsAndFileStamps) {
  using std::chrono::system_clock;
  // 2026-12-25T13:59:58Z
  const system_clock::time_point at{std::chrono::seconds(1798207198)};
  EXPECT_EQ(IsoUtc(at), "2026-12-25T13:59:58.000000Z");
  EXPECT_EQ(IsoUtc(at + std::chrono::microseconds(123456)),
            "2026-12-25T13:59:58.123456Z");
  EXPECT_EQ(IsoUtc(at + std::chrono::nanoseconds(999999999)),
            "2026-12-25T13:59:58.999999Z");  // rounded down, not up
  // 13:59:58 plus 2.7 s is 14:00:00.7: the carry runs into the hour and the remaining 0.7 s is
  // dropped.
  EXPECT_EQ(FileStamp(at + std::chrono::milliseconds(2700)),
            "2026-12-25T14-00-00Z");
  // One microsecond before 1970 belongs to the second before it, so the fraction reads .999999 and
  // not a negative number.
  EXPECT_EQ(IsoUtc(system_clock::time_point(std::chrono::microseconds(-1))),
            "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(SecondsText(12.3456789), "12.345679");
  EXPECT_EQ(SecondsText(0), "0.000000");
}

// A leading zero does not mean octal: "010" is 10, not 8. Signs, spaces, exponents and trailing
// letters refuse the whole text instead of ending the number early, and the twenty nines exceed
// what a long long holds.
TEST(NumberTest, DecimalWithLeadingZerosOrHexadecimal) {
  const struct {
    const char* text;
    std::optional<long long> value;
  } cases[] = {
      {"0", 0},
      {"10", 10},
      {"010", 10},
      {"0000255", 255},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x0010", 16},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x-1", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(NumberTest, ReadNumberNamesTheValueAndTheRange) {
  EXPECT_EQ(ReadNumber("--port", "010", kPortRange), 10);
  try {
    ReadNumber("--port", "256", kPortRange);
    // FAIL leaves the test function here, so a missing exception cannot pass unnoticed.
    FAIL() << "256 was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.exitCode, kExitUsage);
    EXPECT_EQ(e.message, "--port: 256 is out of range 1..255");
  }
  try {
    ReadNumber("--port", "x", kPortRange);
    FAIL() << "x was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.exitCode, kExitUsage);
    EXPECT_EQ(e.message,
              "--port: 'x' is not a number (decimal, or 0x hexadecimal)");
  }
}

// Port 0 stands for a device known only by its path. Label then shows the path in full, while
// ShortName keeps what follows the last slash, or the whole text when it has none.
TEST(LabelTest, OneLabelForANumberAndForAPath) {
  EXPECT_EQ(Label({3, "/dev/ttyS2"}), "port 3 (/dev/ttyS2)");
  EXPECT_EQ(Label({0, "/dev/ttyUSB0"}), "/dev/ttyUSB0");
  EXPECT_EQ(ShortName({3, "/dev/ttyS2"}), "COM3");
  EXPECT_EQ(ShortName({0, "/dev/serial/by-id/usb-x"}), "usb-x");
  EXPECT_EQ(ShortName({0, "ttyUSB1"}), "ttyUSB1");
}

TEST(ChooseDevicesTest, NamedDevicesInOrderWithoutAScan) {
  std::vector<std::string> reports;
  const std::vector<ChosenDevice> chosen =
      ChooseDevices({7}, {"/dev/ttyUSB9"}, 9600,
                    [&](const std::string& line) { reports.push_back(line); });
  // Stops the test on a wrong size, because the lines below index both elements.
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].where.port, 7);
  EXPECT_EQ(chosen[0].target.name, Label(chosen[0].where));
  EXPECT_EQ(chosen[1].target.name, "/dev/ttyUSB9");
  EXPECT_TRUE(reports.empty());  // nothing was scanned
}

TEST(ChooseDevicesTest, RefusalsAreUsageErrors) {
  const struct {
    std::vector<int> ports;
    std::vector<std::string> paths;
    const char* message;
  } cases[] = {
      {{0}, {}, "--port: 0 is out of range 1..255"},
      {{3, 256}, {}, "--port: 256 is out of range 1..255"},
      {{}, {""}, "--device: the path is empty"},
  };
  // The pair 3 and 256 shows that a valid first number does not hide a bad second one.
  // ADD_FAILURE, unlike FAIL, lets the remaining cases run.
  for (const auto& c : cases) {
    try {
      ChooseDevices(c.ports, c.paths, 9600, [](const std::string&) {});
      ADD_FAILURE() << c.message << ": nothing refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.exitCode, kExitUsage);
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(StopSignalTest, SigintAndSigtermRequestAStop) {
  for (int signal : {SIGINT, SIGTERM}) {
    // A new object for each signal: the second round has to start unrequested although the first
    // one ended with a stop.
    const StopSignal stop;
    EXPECT_FALSE(stop.Requested());
    EXPECT_FALSE(stop.WaitFor(std::chrono::milliseconds(10)));
    // raise returns only after the handler has run on this thread. Without a handler in place, the
    // default action of either signal would end the test process.
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(20)));
    EXPECT_TRUE(stop.Requested());
    stop.Wait();  // returns at once now
  }
}

TEST(StopSignalTest, AWaiterOnAnotherThreadWakes) {
  const StopSignal stop;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    stop.Wait();
    woke.store(true);
  });
  // Sent to the process, so either thread may run the handler. The waiter may not have reached
  // Wait yet, and it must return in that case too.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  waiter.join();  // a waiter that never woke would hang here
  EXPECT_TRUE(woke.load());
}

TEST(StopSignalTest, TheHandlersBeforeComeBack) {
  struct sigaction before {};
  // A null new action only reads the current one. The inner scope below ends the StopSignal before
  // the second reading.
  sigaction(SIGTERM, nullptr, &before);
  { const StopSignal stop; }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tavix::host
