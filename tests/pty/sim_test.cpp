// The simulated device through the library's public functions, over a real
// pseudo-terminal: every command, the EEPROM file, and every fault.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "exchange_times.h"
#include "sim_fixture.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using std::chrono::milliseconds;

using SimTest = SimDeviceTest;

TEST_F(SimTest, InfoReportsTheConfiguredIdAndWord) {
  sim::Config cfg;
  cfg.deviceId = 0xBEEF;
  cfg.infoWord = 0x0203;
  ASSERT_NE(Start(cfg), -1);
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h(), &id, &word), 0);
  EXPECT_EQ(id, 0xBEEF);
  EXPECT_EQ(word, 0x0203);
  EXPECT_EQ(dev().frameCount(), 1u);
}

TEST_F(SimTest, AnalogInputsGiveTheirCodes) {
  sim::Config cfg;
  cfg.analogInputs = 4;
  cfg.defaultInput = sim::AnalogSource::Fixed(0x1111);
  cfg.inputs[2] = sim::AnalogSource::Fixed(0xFFFE);
  ASSERT_NE(Start(cfg), -1);
  EXPECT_EQ(Tavix_AD(h(), 0, 0, 0, 1), 0x1111);
  EXPECT_EQ(Tavix_AD(h(), 2, 3, 1, 10), 0xFFFE);
  EXPECT_EQ(Tavix_AD(h(), 4, 0, 0, 1), -2);  // no such channel
  dev().SetInput(1, sim::AnalogSource::Fixed(42));
  EXPECT_EQ(Tavix_AD(h(), 1, 0, 0, 1), 42);
}

TEST_F(SimTest, WaveformReadingsChangeWithinTheirRange) {
  sim::Config cfg;
  cfg.inputs[0] =
      sim::AnalogSource::Wave(sim::AnalogSource::Shape::Noise, 1000, 100, 200);
  ASSERT_NE(Start(cfg), -1);
  std::set<int32_t> seen;
  for (int i = 0; i < 8; ++i) {
    const int32_t code = Tavix_AD(h(), 0, 0, 0, 1);
    EXPECT_GE(code, 100);
    EXPECT_LE(code, 200);
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(SimTest, AnalogOutputsSetLoadUpdateAndReadBack) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_DA(h(), 1, 0, 0x1234), 0);
  EXPECT_EQ(Tavix_RDA(h(), 1), 0x1234);
  EXPECT_EQ(Tavix_DA_Data(h(), 1, 0, 0x0AAA), 0);
  EXPECT_EQ(Tavix_DA_Data(h(), 2, 0, 0x0BBB), 0);
  EXPECT_EQ(Tavix_RDA(h(), 1), 0x1234);  // loaded, not yet applied
  EXPECT_EQ(Tavix_DA_Update(h()), 0);
  EXPECT_EQ(Tavix_RDA(h(), 1), 0x0AAA);
  EXPECT_EQ(Tavix_RDA(h(), 2), 0x0BBB);
  EXPECT_EQ(dev().analogOutput(2), 0x0BBB);
  EXPECT_EQ(Tavix_DA(h(), 3, 0, 0x12345), 0);  // low 16 bits travel
  EXPECT_EQ(Tavix_RDA(h(), 3), 0x2345);
  EXPECT_EQ(Tavix_RDA(h(), 200), -2);
}

TEST_F(SimTest, DigitalInputsAndOutputs) {
  sim::Config cfg;
  cfg.digitalInputs = 0xA55A;
  ASSERT_NE(Start(cfg), -1);
  EXPECT_EQ(Tavix_DI(h()), 0xA55A);
  dev().SetDigitalInputs(0x0001);
  EXPECT_EQ(Tavix_DI(h()), 0x0001);
  EXPECT_EQ(Tavix_RDO(h()), 0);
  EXPECT_EQ(Tavix_DO(h(), 0x1C3), 0);  // the low 8 bits
  EXPECT_EQ(Tavix_RDO(h()), 0xC3);
  EXPECT_EQ(dev().digitalOutputs(), 0xC3);
}

TEST_F(SimTest, CalibrationIsAcknowledged) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_CAL(h()), 0);
  EXPECT_EQ(dev().calibrations(), 1);
}

TEST_F(SimTest, EepromWordsAreKeptPerAddress) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1234), 0xFFFF);  // erased
  EXPECT_EQ(Tavix_EEP_WR(h(), 0x1234, 0xBEEF), 0);
  EXPECT_EQ(Tavix_EEP_WR(h(), 0xFFFF, 0x0001), 0);
  EXPECT_EQ(Tavix_EEP_WR(h(), 0x10000, 0x0002), 0);  // address 0
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1234), 0xBEEF);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0xFFFF), 0x0001);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0), 0x0002);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0x1235), 0xFFFF);
}

TEST_F(SimTest, EepromFileSurvivesARestart) {
  const std::string file = dir() + "/eeprom.bin";
  sim::Config cfg;
  cfg.eepromFile = file;
  ASSERT_NE(Start(cfg), -1);
  EXPECT_EQ(Tavix_EEP_WR(h(), 7, 0x1357), 0);
  EXPECT_EQ(Tavix_EEP_WR(h(), 0xFFFF, 0x2468), 0);
  Restart(cfg);
  EXPECT_EQ(Tavix_EEP_RD(h(), 7), 0x1357);
  EXPECT_EQ(Tavix_EEP_RD(h(), 0xFFFF), 0x2468);
  EXPECT_EQ(Tavix_EEP_RD(h(), 8), 0xFFFF);
  // The image and nothing else: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    if (e.path().filename().string().rfind("COM", 0) != 0) {
      names.push_back(e.path().filename().string());
    }
  }
  EXPECT_THAT(names, ::testing::ElementsAre("eeprom.bin"));
  EXPECT_EQ(std::filesystem::file_size(file), 131072u);
}

// One fault on the identification request, and what the library makes of
// it. Each case waits on real timeouts, so each is a test of its own.
struct FaultCase {
  const char* name;
  sim::Fault fault;
  int32_t result;
  double minS, maxS;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimFaultTest : public SimTest,
                     public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaultTest, InfoOutcome) {
  sim::Config cfg;
  cfg.deviceId = 0x1234;
  cfg.faults.push_back(GetParam().fault);
  ASSERT_NE(Start(cfg), -1);
  int32_t id = -7;
  int32_t word = -8;
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_Info(h(), &id, &word), GetParam().result);
  const double took = SecondsSince(start);
  EXPECT_GE(took, GetParam().minS);
  EXPECT_LE(took, GetParam().maxS);
  EXPECT_EQ(id, GetParam().result == 0 ? 0x1234 : -7);
  EXPECT_EQ(dev().frameCount(), 1u);
}

// The longest any exchange below may take on a loaded machine: a silent
// reply and then some.
constexpr double kLongest = kSilentReply + 1.9;

INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultTest,
    ::testing::Values(
        // A refusal is one byte: the read ends the interval after it.
        FaultCase{"Refuse", sim::Fault::Refuse(), -2, kReplyInterval - 0.1,
                  kLongest},
        FaultCase{"BadChecksum", sim::Fault::BadChecksum(), -1, 0, kLongest},
        FaultCase{"ShortReply", sim::Fault::ShortReply(), -1,
                  kReplyInterval - 0.1, kLongest},
        FaultCase{"NoReply", sim::Fault::NoReply(), -1, kSilentReply - 0.2,
                  kLongest},
        FaultCase{"Delay", sim::Fault::Delay(400), 0, 0.38, kLongest},
        FaultCase{"Trailing", sim::Fault::Trailing(), 0, 0, kLongest},
        FaultCase{"Garbage", sim::Fault::Garbage({0x04, 1, 2, 3}), -1,
                  kReplyInterval - 0.1, kLongest},
        FaultCase{"OnlyOtherCommand", sim::Fault::Refuse().Only(0x20), 0, 0,
                  kLongest},
        // The port fails at once: no read timeout to wait out.
        FaultCase{"HangUp", sim::Fault::HangUp(), -1, 0, 0.9}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(SimTest, LateReplyIsDiscardedByTheNextExchange) {
  ASSERT_NE(Start(), -1);
  dev().AddFault(sim::Fault::LateReply().Only(0x20).Times(1));
  dev().SetDigitalInputs(0x0102);
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_DI(h()), -1);
  EXPECT_GE(SecondsSince(start), kSilentReply - 0.2);
  ASSERT_TRUE(dev().WaitForSends(1, milliseconds(3000)));
  // The kernel hands bytes from the device side to the port a moment after
  // the write: let them land in the port's queue, as a late reply would.
  std::this_thread::sleep_for(milliseconds(100));
  dev().SetDigitalInputs(0x0304);
  EXPECT_EQ(Tavix_DI(h()), 0x0304);
}

TEST_F(SimTest, FaultForTheNextFramesOnly) {
  ASSERT_NE(Start(), -1);
  dev().AddFault(sim::Fault::BadChecksum().Times(2));
  EXPECT_EQ(Tavix_RDO(h()), -1);
  EXPECT_EQ(Tavix_RDO(h()), -1);
  EXPECT_EQ(Tavix_RDO(h()), 0);
  EXPECT_EQ(dev().frameCount(), 3u);
}

TEST_F(SimTest, RefusedCommandIsNotCarriedOut) {
  ASSERT_NE(Start(), -1);
  dev().AddFault(sim::Fault::Refuse().Only(0x21));
  EXPECT_EQ(Tavix_DO(h(), 0x55), -2);
  dev().ClearFaults();
  EXPECT_EQ(Tavix_RDO(h()), 0);
  EXPECT_EQ(Tavix_DO(h(), 0x55), 0);
  EXPECT_EQ(Tavix_RDO(h()), 0x55);
}

TEST_F(SimTest, HangUpFailsTheNextCallPromptly) {
  ASSERT_NE(Start(), -1);
  EXPECT_EQ(Tavix_DI(h()), 0);
  dev().HangUp();
  EXPECT_TRUE(dev().hungUp());
  const auto start = Clock::now();
  EXPECT_EQ(Tavix_DI(h()), -1);
  EXPECT_LT(SecondsSince(start), 0.9);
}

TEST_F(SimTest, FrameLogShowsFramesAndRepliesInHex) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  sim::Config cfg;
  cfg.deviceId = 0x1234;
  cfg.infoWord = 0x5678;
  cfg.log = log;
  ASSERT_NE(Start(cfg, false), -1);
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(h(), &id, &word), 0);
  ASSERT_TRUE(dev().WaitForSends(1, milliseconds(1000)));
  std::rewind(log);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, log) != nullptr) text += buf;
  std::fclose(log);
  EXPECT_THAT(text, ::testing::HasSubstr("rx 55 AA F7 00 00 00 00 F6"));
  EXPECT_THAT(text, ::testing::HasSubstr("tx 04 34 12 78 56 18"));
}

// Bytes straight onto the line, not through the library: noise, a frame cut
// short and left, then a whole frame.
TEST_F(SimTest, DeviceLinesUpAgainAfterNoiseAndAnAbandonedFrame) {
  sim::Config cfg;
  cfg.deviceId = 0x0102;
  StartDevice(cfg);
  const int fd = ::open(dev().path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::uint8_t noise[] = {0x00, 0x13, 0xAA, 0x55, 0xAA, 0xF7};
  ASSERT_EQ(::write(fd, noise, sizeof noise), 6);
  // Longer than the device waits for the rest of a frame.
  std::this_thread::sleep_for(milliseconds(700));
  const sim::CommandFrame info = sim::MakeCommand(sim::code::kInfo);
  ASSERT_EQ(::write(fd, info.data(), info.size()), 8);
  ASSERT_TRUE(dev().WaitForSends(1, milliseconds(2000)));
  std::uint8_t reply[6] = {};
  pollfd p{fd, POLLIN, 0};
  std::size_t got = 0;
  while (got<sizeof reply&& ::poll(&p, 1, 1000)> 0) {
    const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  EXPECT_THAT(reply,
              ::testing::ElementsAre(0x04, 0x02, 0x01, 0x00, 0x01, 0x08));
  EXPECT_EQ(dev().frameCount(), 1u);
  EXPECT_EQ(dev().discardedBytes(), 6u);
}

}  // namespace
}  // namespace tavix::testing
