// The library alone on one device, as the panel's figure compares against:
// the same sweep the panel's service runs (analog inputs 0..n-1, then the
// digital inputs), as fast as the device answers, for a while.
//
//   tavix_sweep_rate PORT SECONDS CHANNELS   prints {"sweeps_per_s": ...}
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tavix.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavix_sweep_rate PORT SECONDS CHANNELS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const int channels = std::atoi(argv[3]);
  const TavixPort h = Tavix_ComIni(port, 115200);
  if (h == TAVIX_NO_PORT) {
    std::fprintf(stderr, "tavix_sweep_rate: cannot open port %d\n", port);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  long sweeps = 0;
  long failed = 0;
  while (Clock::now() < end) {
    for (int c = 0; c < channels; ++c) {
      failed += Tavix_AD(h, c, 0, 0, 1) < 0 ? 1 : 0;
    }
    failed += Tavix_DI(h) < 0 ? 1 : 0;
    ++sweeps;
  }
  const double took =
      std::chrono::duration<double>(Clock::now() - start).count();
  Tavix_CloseCom(h);
  std::printf("{\"sweeps_per_s\": %.1f, \"failed\": %ld}\n",
              static_cast<double>(sweeps) / took, failed);
  return failed == 0 ? 0 : 1;
}
