// The device answers with random garbage, cut frames and bursts over a
// real pseudo-terminal: each call gives exactly what the first 6 bytes
// make of it (-1, -2 or the value), nothing of one reply reaches the next
// call, and the port stays usable.
#include <atomic>
#include <random>
#include <vector>

#include "fault_fixture.h"
#include "port_fixture.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kInputs = 0x0C35;

Bytes DiReply() { return {0x02, 0x35, 0x0C, 0x43, 0, 0}; }

// A fixed-seed mix; few sends shorter than 6 bytes, as each of those waits
// out a read timeout.
std::vector<Bytes> MakeSends(int count) {
  std::mt19937 rng(20261222);
  auto byte = [&rng] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  auto some = [&](std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(byte());
    return b;
  };
  std::vector<Bytes> sends;
  for (int i = 0; i < count; ++i) {
    Bytes b;
    switch (rng() % 8) {
      case 0:  // garbage, at least a full read of it
      case 1:
        b = some(6 + rng() % 11);
        break;
      case 2: {  // garbage that starts like a frame
        b = some(6 + rng() % 6);
        b[0] = static_cast<std::uint8_t>(rng() % 5);
        break;
      }
      case 3: {  // a burst: the reply, then more than the host reads
        b = DiReply();
        const Bytes more = some(1 + rng() % 60);
        b.insert(b.end(), more.begin(), more.end());
        break;
      }
      case 4: {  // several replies in one go
        for (int k = 0; k < 3; ++k) {
          const Bytes r = DiReply();
          b.insert(b.end(), r.begin(), r.end());
        }
        break;
      }
      case 5:  // the refusal marker and anything
        b = some(6);
        b[0] = 0xFF;
        break;
      case 6:  // a good reply
        b = DiReply();
        break;
      default:  // cut short: the read ends at the interval timeout
        if (rng() % 3 == 0) {
          b = DiReply();
          b.resize(1 + rng() % 3);
        } else {
          b = DiReply();
          ++b[3];  // wrong checksum
        }
        break;
    }
    sends.push_back(b);
  }
  return sends;
}

class GarbageTest : public PortDir {};

// Reading and writing exports in turn, each result checked against what
// the bytes make of the data block the device received.
TEST_F(GarbageTest, EveryCallGivesWhatTheBytesMake) {
  const std::vector<Bytes> sends = MakeSends(60);
  sim::Config cfg;
  cfg.digitalInputs = kInputs;
  cfg.padReplies = true;
  sim::Device dev(cfg);
  dev.Link(dir(), 2);
  std::atomic<std::size_t> next{0};
  dev.AddFault(sim::Fault::Custom([&sends, &next](const auto&, const Bytes&) {
    const std::size_t i = next++;
    return i < sends.size() ? sends[i] : Bytes{};
  }));

  const TavixPort h = Tavix_ComIni(2, 115200);
  ASSERT_NE(h, TAVIX_NO_PORT);
  int values = 0;
  int refusals = 0;
  int failures = 0;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const auto n = static_cast<std::int32_t>(i);
    std::int32_t id = -3;
    std::int32_t word = -4;
    std::int32_t r = 0;
    bool wordResult = true;
    switch (i % 6) {
      case 0:
        r = Tavix_DI(h);
        break;
      case 1:
        r = Tavix_RDA(h, 0x40 + n);
        break;
      case 2:
        r = Tavix_EEP_RD(h, 0x1200 + n);
        break;
      case 3:
        r = Tavix_AD(h, n, 5, 1, 20);
        break;
      case 4:
        r = Tavix_DO(h, n);
        wordResult = false;
        break;
      default:
        r = Tavix_Info(h, &id, &word);
        wordResult = false;
        break;
    }
    ASSERT_TRUE(dev.WaitForFrames(i + 1, std::chrono::milliseconds(2000)));
    const sim::CommandFrame frame = dev.frames()[i];
    std::uint8_t block[4] = {frame[3], frame[4], frame[5], frame[6]};
    const int reply = ExpectedReply(sends[i], block);
    const std::int32_t wordValue = block[1] * 256 + block[0];
    const std::int32_t expected = reply < 0      ? -1
                                  : reply == 255 ? -2
                                  : wordResult   ? wordValue
                                                 : 0;
    EXPECT_EQ(r, expected) << "exchange " << i;
    if (i % 6 == 5) {
      EXPECT_EQ(id, expected == 0 ? wordValue : -3) << "exchange " << i;
      EXPECT_EQ(word, expected == 0 ? block[3] * 256 + block[2] : -4)
          << "exchange " << i;
    }
    values += r >= 0;
    refusals += r == -2;
    failures += r == -1;
  }
  // The mix did reach every outcome.
  EXPECT_GT(values, 0);
  EXPECT_GT(refusals, 0);
  EXPECT_GT(failures, 0);
  EXPECT_EQ(dev.frameCount(), sends.size());

  dev.ClearFaults();
  EXPECT_EQ(Tavix_DI(h), kInputs);
  EXPECT_EQ(Tavix_CloseCom(h), 0);
}

}  // namespace
}  // namespace tavix::testing
