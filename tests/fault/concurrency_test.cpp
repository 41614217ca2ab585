// Threads on ports of their own run exchanges side by side for a bounded
// time; every result is that thread's device's. Run under ThreadSanitizer
// by the tsan preset.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "port_fixture.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

class ConcurrencyTest : public PortDir {};

TEST_F(ConcurrencyTest, ThreadsOnTheirOwnPortsGetTheirOwnResults) {
  constexpr int kThreads = 4;
  const auto kFor = std::chrono::milliseconds(1500);
  std::vector<std::unique_ptr<sim::Device>> devices;
  for (int i = 0; i < kThreads; ++i) {
    // Each device gets its own ID and input word, so a reply that reached the wrong thread shows
    // up as a mismatch: device 2 answers 0x102 and 0xA002.
    sim::Config cfg;
    cfg.deviceId = static_cast<std::uint16_t>(0x100 + i);
    cfg.digitalInputs = static_cast<std::uint16_t>(0xA000 + i);
    cfg.padReplies = true;
    devices.push_back(std::make_unique<sim::Device>(cfg));
    devices.back()->Link(dir(), 10 + i);
  }
  std::atomic<int> wrong{0};
  // Sized before any thread starts and indexed by thread, so the plain ints need no lock; they are
  // read only after the joins.
  std::vector<int> exchanges(kThreads, 0);
  std::vector<std::thread> threads;
  const auto until = Clock::now() + kFor;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, until, &wrong, &exchanges] {
      const TavixPort h = Tavix_ComIni(10 + i, 115200);
      if (h == TAVIX_NO_PORT) {
        ++wrong;
        return;
      }
      for (int k = 0; Clock::now() < until; ++k) {
        // Thread i cycles through 64 addresses of its own: thread 3 uses 192 to 255.
        const std::int32_t address = i * 64 + k % 64;
        // The thread number sits above the low 12 bits, so thread 2 at k = 5 writes 0x2005. The
        // read-back is compared modulo 65536, as k may outgrow 16 bits.
        const std::int32_t value = (i << 12) ^ k;
        std::int32_t id = -1;
        std::int32_t word = -1;
        if (Tavix_DI(h) != 0xA000 + i) ++wrong;
        if (Tavix_EEP_WR(h, address, value) != 0) ++wrong;
        if (Tavix_EEP_RD(h, address) != (value & 0xFFFF)) ++wrong;
        if (Tavix_Info(h, &id, &word) != 0 || id != 0x100 + i) ++wrong;
        exchanges[i] += 4;
      }
      Tavix_CloseCom(h);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_GT(exchanges[i], 0) << "thread " << i;
    // Holds only if each of the four calls per pass costs exactly one frame and opening or closing
    // the port adds none to the count.
    EXPECT_EQ(devices[i]->frameCount(), static_cast<std::size_t>(exchanges[i]));
  }
}

}  // namespace
}  // namespace tavix::testing
