// The device service against the simulated device over pseudo-terminals:
// sampling on a schedule, every command between two sampling exchanges,
// failures counted without stopping, a vanished device opened again, and
// one device's troubles kept from another.
#include "service/device_service.h"

#include <algorithm>
#include <map>
#include <optional>

#include "port_fixture.h"
#include "sim/device.h"

namespace tavix::service {
namespace {

using namespace std::chrono_literals;
using testing::PortDir;
namespace code = sim::code;

constexpr int kPort = 4;

Target PortTarget(int port) {
  return {"COM" + std::to_string(port),
          [port] { return Tavix_ComIni(port, 115200); }, nullptr};
}

sim::Config Padded(sim::Config cfg = {}) {
  cfg.padReplies = true;
  return cfg;
}

// Reads samples from `from` on until there are `count`, or fails the test.
std::vector<Sample> Collect(const DeviceService& s, std::size_t count,
                            std::uint64_t from = 0) {
  std::vector<Sample> got;
  const auto deadline = Clock::now() + 30s;
  while (got.size() < count && Clock::now() < deadline) {
    Block b = s.history().ReadFrom(from, count - got.size(), 100ms);
    from = b.next;
    for (Sample& x : b.samples) got.push_back(std::move(x));
  }
  EXPECT_EQ(got.size(), count);
  return got;
}

// Waits for the connection state, or fails the test.
Status WaitForConnection(const DeviceService& s, Connection connection) {
  Status st = s.status();
  const auto deadline = Clock::now() + 30s;
  while (st.connection != connection && Clock::now() < deadline) {
    st = s.WaitForChange(st.generation, 200ms);
  }
  EXPECT_EQ(ConnectionName(st.connection),
            std::string(ConnectionName(connection)))
      << st.connectionText;
  return st;
}

Schedule Channels(std::vector<int> channels, bool digital = true) {
  Schedule s;
  for (int c : channels) {
    AnalogChannel a;
    a.channel = c;
    s.analog.push_back(a);
  }
  s.digitalInputs = digital;
  return s;
}

class DeviceServiceTest : public PortDir {
 protected:
  sim::Device& StartSim(sim::Config cfg = {}, int port = kPort) {
    auto& d = port == kPort ? sim_ : other_;
    d.emplace(Padded(std::move(cfg)));
    d->Link(dir(), port);
    return *d;
  }
  std::optional<sim::Device> sim_, other_;
};

TEST_F(DeviceServiceTest, SamplesTheScheduleInOrderWithTimes) {
  sim::Config cfg;
  cfg.deviceId = 0x1234;
  cfg.infoWord = 0x0102;
  cfg.inputs[1] = sim::AnalogSource::Fixed(0x1111);
  cfg.inputs[3] = sim::AnalogSource::Fixed(0x3333);
  cfg.digitalInputs = 0xA55A;
  sim::Device& dev = StartSim(cfg);
  DeviceService s(PortTarget(kPort));
  const Status up = WaitForConnection(s, Connection::kUp);
  EXPECT_EQ(up.deviceId, 0x1234);
  EXPECT_EQ(up.infoWord, 0x0102);
  s.SetSchedule(Channels({1, 3}));

  const std::vector<Sample> got = Collect(s, 50);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(got[i].analog, ::testing::ElementsAre(0x1111, 0x3333));
    EXPECT_EQ(got[i].digital, 0xA55A);
    if (i > 0) {
      EXPECT_EQ(got[i].seq, got[i - 1].seq + 1);
      EXPECT_GT(got[i].time, got[i - 1].time);
    }
  }
  // Info and the outputs' read-back at open, then AD 1, AD 3, DI per sweep.
  const std::vector<sim::CommandFrame> frames = dev.frames();
  const std::size_t outputs = Options{}.analogOutputs;
  const std::size_t open = 2 + outputs;
  ASSERT_GE(frames.size(), open + 3 * 50u);
  EXPECT_EQ(frames[0], sim::MakeCommand(code::kInfo));
  EXPECT_EQ(frames[1], sim::MakeCommand(code::kRDO));
  for (std::size_t c = 0; c < outputs; ++c) {
    EXPECT_EQ(frames[2 + c],
              sim::MakeCommand(code::kRDA, static_cast<std::uint8_t>(c)));
  }
  for (std::size_t k = open; k + 3 <= open + 3 * 50u; k += 3) {
    EXPECT_EQ(frames[k], sim::MakeCommand(code::kAD, 1, 0, 1, 0));
    EXPECT_EQ(frames[k + 1], sim::MakeCommand(code::kAD, 3, 0, 1, 0));
    EXPECT_EQ(frames[k + 2], sim::MakeCommand(code::kDI));
  }
  const Status st = s.status();
  EXPECT_GE(st.counters.samples, 50u);
  EXPECT_EQ(st.counters.failed, 0u);
  EXPECT_EQ(st.counters.refused, 0u);
}

TEST_F(DeviceServiceTest, KeepsTheIntervalAndAppliesANewScheduleAtOnce) {
  StartSim();
  DeviceService s(PortTarget(kPort));
  Schedule slow = Channels({0});
  slow.interval = 50ms;
  s.SetSchedule(slow);
  const std::vector<Sample> got = Collect(s, 7);
  // Sweeps start on a 50 ms grid; a late one is not caught up with bursts,
  // so five gaps span at least four intervals however late the first was.
  const double span = got[6].time - got[1].time;
  EXPECT_GE(span, 0.050 * 4);
  EXPECT_LT(span, 5.0);

  const std::uint64_t epoch = s.history().epoch();
  s.SetSchedule(Channels({2, 5, 7}, false));
  const std::uint64_t from = s.history().next();
  const std::vector<Sample> after = Collect(s, 3, from + 1);
  EXPECT_NE(s.history().epoch(), epoch);
  for (const Sample& x : after) {
    EXPECT_EQ(x.analog.size(), 3u);
    EXPECT_EQ(x.digital, kNotSampled);
  }
}

Command Make(Op op, std::int32_t channel = 0, std::int32_t value = 0,
             std::int32_t address = 0) {
  Command c;
  c.op = op;
  c.channel = channel;
  c.value = value;
  c.address = address;
  return c;
}

TEST_F(DeviceServiceTest, EveryCommandRunsBetweenSamplingExchanges) {
  sim::Config cfg;
  cfg.deviceId = 0x0BAD;
  cfg.infoWord = 0x0007;
  cfg.inputs[6] = sim::AnalogSource::Fixed(0x6666);
  cfg.digitalInputs = 0x0F0F;
  // Slow conversions, so that no sampling exchange slips in between reading
  // the frame count and queueing the command.
  cfg.faults.push_back(sim::Fault::Delay(100).Only(code::kAD));
  sim::Device& dev = StartSim(cfg);
  DeviceService s(PortTarget(kPort));
  s.SetSchedule(Channels({0, 1}, false));  // sampling sends AD 0, AD 1 only
  Collect(s, 5);
  auto sampling = [](const sim::CommandFrame& f) {
    return f[2] == code::kAD && f[3] <= 1;
  };

  struct Case {
    Command command;
    std::int32_t value;
  };
  const std::vector<Case> cases = {
      {Make(Op::kDO, 0, 0xA5), 0},
      {Make(Op::kRDO), 0xA5},
      {Make(Op::kDA, 2, 40000), 0},
      {Make(Op::kRDA, 2), 40000},
      {Make(Op::kDAData, 3, 1234), 0},
      {Make(Op::kRDA, 3), 0},
      {Make(Op::kDAUpdate), 0},
      {Make(Op::kRDA, 3), 1234},
      {Make(Op::kEepWrite, 0, 0xBEEF, 0x10), 0},
      {Make(Op::kEepRead, 0, 0, 0x10), 0xBEEF},
      {Make(Op::kAD, 6), 0x6666},
      {Make(Op::kDI), 0x0F0F},
      {Make(Op::kCAL), 0},
      {Make(Op::kInfo), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OpName(c.command.op));
    const std::size_t before = dev.frameCount();
    const Result r = s.Submit(c.command).get();
    EXPECT_EQ(OutcomeName(r.outcome), std::string("ok"));
    EXPECT_EQ(r.value, c.value);
    // At most the sampling exchange under way went before it.
    const std::vector<sim::CommandFrame> frames = dev.frames();
    std::size_t at = before;
    while (at < frames.size() && sampling(frames[at])) ++at;
    EXPECT_LE(at, before + 1);
    EXPECT_LT(at, frames.size());
    EXPECT_LE(r.behind, 1u);
    EXPECT_LT(r.waited, 10s);
  }
  EXPECT_EQ(dev.digitalOutputs(), 0xA5);
  EXPECT_EQ(dev.analogOutput(2), 40000);
  EXPECT_EQ(dev.analogOutput(3), 1234);
  EXPECT_EQ(dev.eepromWord(0x10), 0xBEEF);
  EXPECT_EQ(dev.calibrations(), 1);
  const Result info = s.Submit(Make(Op::kInfo)).get();
  EXPECT_EQ(info.deviceId, 0x0BAD);
  EXPECT_EQ(info.infoWord, 0x0007);
  EXPECT_GE(s.status().counters.commands, cases.size());
}

TEST_F(DeviceServiceTest, FailedAndRefusedExchangesAreCountedNotFatal) {
  sim::Config cfg;
  cfg.analogInputs = 4;  // channel 9 is refused
  sim::Device& dev = StartSim(cfg);
  DeviceService s(PortTarget(kPort));
  WaitForConnection(s, Connection::kUp);
  dev.AddFault(sim::Fault::BadChecksum().Only(code::kDI).Times(2));
  s.SetSchedule(Channels({0, 9}));
  const std::vector<Sample> got = Collect(s, 20);
  int failedDi = 0;
  for (const Sample& x : got) {
    EXPECT_EQ(x.analog[1], TAVIX_ERR_REFUSED);
    if (x.digital == TAVIX_ERR_LINK) ++failedDi;
  }
  EXPECT_EQ(failedDi, 2);
  const Status st = WaitForConnection(s, Connection::kUp);
  EXPECT_EQ(st.counters.failed, 2u);
  EXPECT_GE(st.counters.refused, 20u);
  EXPECT_THAT(st.lastError, ::testing::HasSubstr("refused"));
  EXPECT_EQ(st.counters.opens, 1u);  // two failures in a row: no reopen
  const Result refused = s.Submit(Make(Op::kRDA, 99)).get();
  EXPECT_EQ(refused.outcome, Outcome::kRefused);
}

TEST_F(DeviceServiceTest, AVanishedDeviceIsReportedAndOpenedAgain) {
  StartSim();
  DeviceService s(PortTarget(kPort));
  s.SetSchedule(Channels({0}));
  Collect(s, 5);
  sim_->HangUp();
  const Status gone = WaitForConnection(s, Connection::kGone);
  EXPECT_THAT(gone.connectionText, ::testing::HasSubstr("COM4"));
  EXPECT_EQ(s.Submit(Make(Op::kRDO)).get().outcome, Outcome::kNotOpen);
  EXPECT_GE(s.status().counters.failed, 1u);

  // Plugged in again behind the same link, as another device.
  sim_->SetInput(0, sim::AnalogSource::Fixed(0x0777));
  ASSERT_TRUE(sim_->Plug(77));
  const Status up = WaitForConnection(s, Connection::kUp);
  EXPECT_EQ(up.deviceId, 77);
  EXPECT_EQ(up.counters.opens, 2u);
  const std::vector<Sample> got = Collect(s, 5, s.history().next());
  for (const Sample& x : got) EXPECT_EQ(x.analog[0], 0x0777);
}

TEST_F(DeviceServiceTest, TwoDevicesRunSideBySide) {
  sim::Config a;
  a.inputs[0] = sim::AnalogSource::Fixed(100);
  sim::Config b;
  b.inputs[0] = sim::AnalogSource::Fixed(200);
  StartSim(a, kPort);
  sim::Device& devB = StartSim(b, kPort + 1);
  DeviceService sa(PortTarget(kPort));
  DeviceService sb(PortTarget(kPort + 1));
  sa.SetSchedule(Channels({0}));
  sb.SetSchedule(Channels({0}));
  std::vector<std::future<Result>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(sa.Submit(Make(Op::kDO, 0, i)));
    results.push_back(sb.Submit(Make(Op::kDO, 0, 0x80 | i)));
  }
  for (auto& r : results) EXPECT_EQ(r.get().outcome, Outcome::kOk);
  for (const Sample& x : Collect(sa, 10)) EXPECT_EQ(x.analog[0], 100);
  for (const Sample& x : Collect(sb, 10)) EXPECT_EQ(x.analog[0], 200);
  EXPECT_EQ(sim_->digitalOutputs(), 19);
  EXPECT_EQ(devB.digitalOutputs(), 0x80 | 19);
}

// One device that hangs (every exchange waits out the library's timeout)
// and is then unplugged and plugged in again never holds up the sampling
// of another, nor its commands, in the same process.
TEST_F(DeviceServiceTest, AHungOrUnpluggedDeviceNeverDelaysAnother) {
  sim::Config hung;
  hung.faults.push_back(sim::Fault::NoReply());
  sim::Device& devA = StartSim(hung, kPort);
  StartSim({}, kPort + 1);
  Options fast;
  fast.failuresBeforeReopen = 1;
  fast.reopenInterval = 50ms;
  DeviceService sa(PortTarget(kPort), fast);
  DeviceService sb(PortTarget(kPort + 1));
  Schedule every10ms = Channels({0});
  every10ms.interval = 10ms;
  sa.SetSchedule(every10ms);
  sb.SetSchedule(every10ms);
  const std::uint64_t from = sb.history().next();
  // A's exchanges each take about 1.6 s: two of them, then an unplug. B's
  // commands meanwhile are answered as ever.
  ASSERT_TRUE(devA.WaitForFrames(1, 30s));
  const auto firstFrame = std::chrono::steady_clock::now();
  const Result command = sb.Submit(Make(Op::kDO, 0, 0x42)).get();
  EXPECT_EQ(command.outcome, Outcome::kOk);
  EXPECT_LT(command.waited + command.took, 1200ms);
  ASSERT_TRUE(devA.WaitForFrames(2, 30s));
  // One of A's hung exchanges, as long as it took here.
  const double hungFor = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - firstFrame)
                             .count();
  devA.Unplug();
  WaitForConnection(sa, Connection::kGone);
  devA.ClearFaults();
  devA.Plug();
  WaitForConnection(sa, Connection::kUp);
  const std::vector<Sample> got = Collect(sb, sb.history().next() - from, from);
  ASSERT_GE(got.size(), 2u);
  double worst = 0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    worst = std::max(worst, got[i].time - got[i - 1].time);
  }
  // Held up by A, a gap would be at least one of A's 1.6 s exchanges.
  EXPECT_LT(worst, 1.2);
  // B's samples span the whole of that exchange, and more.
  EXPECT_GT(got.back().time - got.front().time, hungFor);
  EXPECT_EQ(sb.status().counters.opens, 1u);
}

TEST_F(DeviceServiceTest, StoppingEndsQueuedCommandsAndClosesThePort) {
  sim::Config cfg;
  cfg.faults.push_back(sim::Fault::Delay(200));
  StartSim(cfg);
  std::vector<std::future<Result>> results;
  {
    DeviceService s(PortTarget(kPort));
    for (int i = 0; i < 5; ++i) results.push_back(s.Submit(Make(Op::kRDO)));
  }
  int stopped = 0;
  for (auto& r : results) {
    const Outcome o = r.get().outcome;
    EXPECT_TRUE(o == Outcome::kStopped || o == Outcome::kOk) << OutcomeName(o);
    stopped += o == Outcome::kStopped ? 1 : 0;
  }
  EXPECT_GE(stopped, 3);
  // The port is free again.
  const TavixPort h = Tavix_ComIni(kPort, 115200);
  EXPECT_NE(h, TAVIX_NO_PORT);
  Tavix_CloseCom(h);
}

// A flood of commands neither grows the queue without end nor reaches the
// device long after it was sent.
TEST_F(DeviceServiceTest, AFullQueueIsBusyAndOldCommandsExpire) {
  sim::Config cfg;
  cfg.faults.push_back(sim::Fault::Delay(200).Only(code::kDO));
  sim::Device& dev = StartSim(cfg);
  Options options;
  options.commandQueueLimit = 3;
  options.commandTimeout = 300ms;
  DeviceService s(PortTarget(kPort), options);
  WaitForConnection(s, Connection::kUp);
  std::vector<std::future<Result>> results;
  for (int i = 0; i < 8; ++i) results.push_back(s.Submit(Make(Op::kDO, 0, i)));
  std::map<std::string, int> outcomes;
  for (auto& r : results) ++outcomes[OutcomeName(r.get().outcome)];
  // One may be taken before the queue fills: 3 or 4 get in.
  EXPECT_GE(outcomes["busy"], 4);
  EXPECT_GE(outcomes["expired"], 1);
  EXPECT_GE(outcomes["ok"], 1);
  std::size_t writes = 0;
  for (const auto& f : dev.frames()) writes += f[2] == code::kDO ? 1 : 0;
  EXPECT_EQ(static_cast<int>(writes), outcomes["ok"]);
}

}  // namespace
}  // namespace tavix::service
