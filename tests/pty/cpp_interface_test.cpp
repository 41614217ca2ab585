// tavix.hpp against the simulated device over a pseudo-terminal, as a C++
// program of a user meets it: every method, the failures as exceptions, the
// search, and one Port shared by several threads.
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "port_fixture.h"
#include "sim/device.h"
#include "tavix.hpp"

namespace tavix::testing {
namespace {

using ::testing::HasSubstr;

// AMissingPortIsAnOpenError spells out COM6 and "port 6" for kPort + 1, so its texts have to
// change with this number.
constexpr int kPort = 5;

class CppPortTest : public PortDir {
 protected:
  // Switches padReplies on whatever the caller's cfg says. The returned reference stays valid when
  // a later Start grows the vector, since the vector holds pointers and the devices themselves do
  // not move.
  sim::Device& Start(sim::Config cfg, int port = kPort) {
    cfg.padReplies = true;
    auto& d = devices_.emplace_back(std::make_unique<sim::Device>(cfg));
    d->Link(dir(), port);
    return *d;
  }

 private:
  // Destroyed with the fixture, after the test body's own Port objects have ended, so a device
  // outlasts the ports opened on it.
  std::vector<std::unique_ptr<sim::Device>> devices_;
};

TEST_F(CppPortTest, EveryMethodOnAWorkingDevice) {
  sim::Config cfg;
  cfg.deviceId = 0x2B5C;
  cfg.infoWord = 0x0107;
  cfg.analogInputs = 8;
  cfg.analogOutputs = 4;
  cfg.inputs[3] = sim::AnalogSource::Fixed(0x1234);
  cfg.digitalInputs = 0xA55A;
  Start(cfg);

  Port port(kPort, 115200);
  const Info info = port.info();
  EXPECT_EQ(info.device_id, 0x2B5C);
  EXPECT_EQ(info.info_word, 0x0107);
  EXPECT_EQ(port.ad(3), 0x1234);
  // The source is fixed, so the extra arguments must leave the reading at 0x1234.
  EXPECT_EQ(port.ad(3, 0x12, true, 100), 0x1234);
  // Checked against the C conversion of the same raw reading, so both interfaces have to agree on
  // the result.
  EXPECT_EQ(port.millivolts(3, 0), Tavix_ADV(0, 0x1234));
  port.cal();
  port.da(1, 0, 0xBEEF);
  EXPECT_EQ(port.rda(1), 0xBEEF);
  port.da_data(1, 0, 0x0F0F);
  EXPECT_EQ(port.rda(1), 0xBEEF);  // loaded, not yet applied
  port.da_update();
  EXPECT_EQ(port.rda(1), 0x0F0F);
  EXPECT_EQ(port.di(), 0xA55A);
  port.do_(0xA5);
  EXPECT_EQ(port.rdo(), 0xA5);
  port.eep_wr(0x0102, 0xCAFE);
  EXPECT_EQ(port.eep_rd(0x0102), 0xCAFE);

  // A channel the device lacks is refused; the port goes on working.
  try {
    // Channels count from 0: with analogOutputs = 4 the last one is 3, and 4 is the first the
    // device lacks. In the same way ad(8) below is one past the 8 inputs. A try block is used here
    // because EXPECT_THROW could not check the message.
    port.rda(4);
    ADD_FAILURE() << "no exception";
  } catch (const RefusedError& e) {
    EXPECT_STREQ(e.what(),
                 "rda: the device refused the analog output read-back of "
                 "channel 4");
  }
  EXPECT_THROW(port.ad(8), RefusedError);
  EXPECT_EQ(port.di(), 0xA55A);
}

TEST_F(CppPortTest, ASilentDeviceIsALinkError) {
  sim::Config cfg;
  cfg.faults = {sim::Fault::NoReply()};
  Start(cfg);
  // Opened outside the try block: a silent device must not stop the open, it shows at the first
  // request.
  Port port(kPort);
  try {
    port.info();
    ADD_FAILURE() << "no exception";
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.operation(), "info");
  }
}

TEST_F(CppPortTest, AMissingPortIsAnOpenError) {
  try {
    Port port(kPort + 1, 9600);
    ADD_FAILURE() << "no exception";
  } catch (const OpenError& e) {
    // The library's account: the path, and why.
    const std::string path = dir() + "/COM6";
    EXPECT_EQ(e.port(), kPort + 1);
    EXPECT_EQ(e.path(), path);
    EXPECT_THAT(e.what(), ::testing::StartsWith("open: port 6: cannot open " +
                                                path + ": missing"));
    EXPECT_THAT(e.reason(), HasSubstr("TAVIX_PORT_DIR"));
  }
}

TEST_F(CppPortTest, OpensTheDeviceByItsPath) {
  sim::Config cfg;
  cfg.deviceId = 0x4242;
  const sim::Device& device = Start(cfg);
  Port port(device.path(), 115200);
  EXPECT_EQ(port.info().device_id, 0x4242);
  EXPECT_THROW(Port again(device.path()), OpenError);  // exclusive
  try {
    Port missing(dir() + "/nothing");
    ADD_FAILURE() << "no exception";
  } catch (const OpenError& e) {
    // An open by path has no port number, so port() gives 0 and the message goes from "open: "
    // straight to the path, without "port N: ".
    EXPECT_EQ(e.port(), 0);
    EXPECT_THAT(e.what(), ::testing::StartsWith("open: cannot open " + dir() +
                                                "/nothing: missing"));
  }
}

TEST_F(CppPortTest, APortIsExclusiveUntilItsPortObjectEnds) {
  Start({});
  // An optional lets the test end the first object at a chosen moment, while the object moved from
  // it lives on.
  std::optional<Port> first;
  first.emplace(kPort);
  EXPECT_THROW(Port second(kPort), OpenError);
  Port moved(std::move(*first));
  first.reset();  // the moved-from object closes nothing
  // Would succeed, and so fail the test, if destroying the moved-from object had closed the
  // handle.
  EXPECT_THROW(Port second(kPort), OpenError);
  EXPECT_EQ(moved.di(), 0);
  // The object stays in scope to the end of the test, so it is close(), not a destructor, that
  // frees the port for the next open.
  moved.close();
  Port again(kPort);
  EXPECT_EQ(again.info().device_id, 1);
}

TEST_F(CppPortTest, FindReturnsThePortOfTheDevice) {
  sim::Config other;
  other.deviceId = 0x0777;
  Start(other, 2);
  sim::Config wanted;
  wanted.deviceId = 0x3F3F;
  Start(wanted, 9);
  // The search has to pass over port 2, which answers with another identification, and go on to 9.
  EXPECT_EQ(find(0x3F3F), 9);
  EXPECT_EQ(find(0x0777), 2);
  // No device has this identification: the result is an empty optional, not an exception.
  EXPECT_EQ(find(0x1111), std::nullopt);
  // Every port was closed again.
  Port p2(2);
  Port p9(9);
}

// Calls on one Port from several threads take turns: every thread gets its
// own reply, never another thread's.
TEST_F(CppPortTest, ThreadsSharingAPortGetTheirOwnReplies) {
  sim::Config cfg;
  cfg.digitalInputs = 0x5AA5;
  cfg.inputs[2] = sim::AnalogSource::Fixed(0x4321);
  Start(cfg);
  Port port(kPort, 115200);
  // Stored before the threads start, so that thread c can expect 0x0707 from its first call on.
  port.eep_wr(7, 0x0707);

  constexpr int kCalls = 150;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  // Errors are caught inside the loop because an exception that leaves a thread's function ends
  // the whole program. The three expected values differ, so a reply handed to the wrong thread
  // counts in wrong, while a lost or damaged one counts in failed.
  const auto run = [&](auto call, int want) {
    for (int i = 0; i < kCalls; ++i) {
      try {
        if (call() != want) ++wrong;
      } catch (const Error&) {
        ++failed;
      }
    }
  };
  std::thread a(
      run, [&] { return port.di(); }, 0x5AA5);
  std::thread b(
      run, [&] { return port.ad(2); }, 0x4321);
  std::thread c(
      run, [&] { return port.eep_rd(7); }, 0x0707);
  // All 450 calls are over before the counters are read, and before the locals that the lambdas
  // refer to go away.
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace tavix::testing
