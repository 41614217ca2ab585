// Tavix_FCom over real pseudo-terminals: simulated devices on some of the
// ports 1 to 63, the rest missing.
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "exchange_times.h"
#include "open_descriptors.h"
#include "port_fixture.h"
#include "search_output.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kWanted = 0x2A17;

// Counts the opens of a port's device node from now on.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  int opens() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if ((e->mask & IN_OPEN) != 0) ++opens_;
        at += sizeof(inotify_event) + e->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class PtySearchTest : public PortDir {
 protected:
  // A device on `port` with identification `id` and optional fault.
  sim::Device& On(int port, std::uint16_t id,
                  std::optional<sim::Fault> fault = std::nullopt) {
    sim::Config cfg;
    cfg.deviceId = id;
    if (fault) cfg.faults.push_back(*fault);
    auto& dev = devices_[port];
    dev = std::make_unique<sim::Device>(cfg);
    dev->Link(dir(), port);
    return *dev;
  }
  // `hangUps`: devices that close their side (two descriptors each) when
  // asked.
  std::int32_t Search(std::int32_t wantedId, int hangUps = 0) {
    const int before = OpenDescriptors();
    ::testing::internal::CaptureStdout();
    const auto start = Clock::now();
    const std::int32_t port = Tavix_FCom(wantedId, 9600);
    took = SecondsSince(start);
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(OpenDescriptors(), before - 2 * hangUps)
        << "a port was left open";
    return port;
  }
  // Every device on a port up to `last` got exactly one identification
  // request, every one behind it none.
  void ExpectProbedUpTo(int last) const {
    for (const auto& [port, dev] : devices_) {
      const std::size_t want = port <= last ? 1 : 0;
      ASSERT_TRUE(dev->WaitForFrames(want, milliseconds(100)));
      EXPECT_EQ(dev->frameCount(), want) << "COM" << port;
      for (const auto& f : dev->frames()) {
        EXPECT_EQ(f, sim::MakeCommand(sim::code::kInfo)) << "COM" << port;
      }
    }
  }

  std::string printed;
  double took = 0;

 private:
  std::map<int, std::unique_ptr<sim::Device>> devices_;
};

TEST_F(PtySearchTest, FirstOfTwoMatchesWins) {
  On(2, 0x0001);
  On(3, kWanted + 1);
  OpenWatch found(On(5, kWanted).path());
  OpenWatch behind(On(9, kWanted).path());
  EXPECT_EQ(Search(kWanted), 5);
  EXPECT_EQ(printed, SearchOutput(5));
  ExpectProbedUpTo(5);
  EXPECT_EQ(found.opens(), 1);
  EXPECT_EQ(behind.opens(), 0);
  // The port found was closed again: it opens at once.
  const TavixPort h = Tavix_ComIni(5, 9600);
  EXPECT_NE(h, -1);
  Tavix_CloseCom(h);
}

TEST_F(PtySearchTest, DevicesThatFailTheirReplyAreNeverMatched) {
  On(1, kWanted, sim::Fault::Refuse());
  On(2, kWanted, sim::Fault::BadChecksum());
  On(3, kWanted, sim::Fault::ShortReply());
  On(4, kWanted, sim::Fault::HangUp());
  On(7, kWanted);
  EXPECT_EQ(Search(kWanted, 1), 7);
  EXPECT_EQ(printed, SearchOutput(7));
  ExpectProbedUpTo(7);
}

TEST_F(PtySearchTest, SilentDeviceCostsOneReadTimeout) {
  On(3, kWanted, sim::Fault::NoReply());
  On(6, kWanted);
  EXPECT_EQ(Search(kWanted), 6);
  EXPECT_GE(took, kSilentReply - 0.2);
  EXPECT_LE(took, kSilentReply + 1.9);
  EXPECT_EQ(printed, SearchOutput(6));
  ExpectProbedUpTo(6);
}

TEST_F(PtySearchTest, PortHeldOpenByTheApplicationIsPassedOver) {
  On(4, kWanted);
  On(8, kWanted);
  const TavixPort held = Tavix_ComIni(4, 9600);
  ASSERT_NE(held, -1);
  EXPECT_EQ(Search(kWanted), 8);
  EXPECT_EQ(printed, SearchOutput(8));
  // The held port's device was never asked.
  int32_t id = 0;
  int32_t word = 0;
  EXPECT_EQ(Tavix_Info(held, &id, &word), 0);
  EXPECT_EQ(id, kWanted);
  Tavix_CloseCom(held);
}

// All 63 ports tried, nothing found.
struct NoMatchCase {
  const char* name;
  std::int32_t wanted;
  std::vector<std::pair<int, std::uint16_t>> devices;
};

void PrintTo(const NoMatchCase& c, std::ostream* os) { *os << c.name; }

class PtySearchNoMatchTest : public PtySearchTest,
                             public ::testing::WithParamInterface<NoMatchCase> {
};

TEST_P(PtySearchNoMatchTest, TriesEveryPort) {
  for (const auto& [port, id] : GetParam().devices) On(port, id);
  EXPECT_EQ(Search(GetParam().wanted), -1);
  EXPECT_EQ(printed.size(), 504u);
  EXPECT_EQ(printed, SearchOutput(63));
  ExpectProbedUpTo(63);
}

INSTANTIATE_TEST_SUITE_P(
    Search, PtySearchNoMatchTest,
    ::testing::Values(
        // The devices' ids are the wanted ones cut to 16 bits.
        NoMatchCase{"MinusOne", -1, {{1, 0xFFFF}, {63, 0xFFFF}}},
        NoMatchCase{"Beyond16Bits", 65536, {{2, 0x0000}, {40, 0x0000}}},
        NoMatchCase{"NoPortsAtAll", kWanted, {}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tavix::testing
