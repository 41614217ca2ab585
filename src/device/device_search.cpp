// The device search: tries ports 1 to 63 in order and returns the first on
// which a device with the wanted identification answers.
#include <cstdint>
#include <cstdio>

#include "tavix.h"

namespace tavix {
namespace {

constexpr std::int32_t kFirstPort = TAVIX_SEARCH_FIRST_PORT;
constexpr std::int32_t kLastPort = TAVIX_SEARCH_LAST_PORT;

std::int32_t FindPort(std::int32_t wantedId, std::int32_t baud) {
  for (std::int32_t port = kFirstPort; port <= kLastPort; ++port) {
    const TavixPort handle = Tavix_ComIni(port, baud);
    // Written for every port tried, opened or not; the caller's stream
    // decides when it reaches the terminal.
    std::printf("%8d", static_cast<int>(port));
    if (handle == TAVIX_NO_PORT) continue;

    std::int32_t deviceId = 0;
    std::int32_t infoWord = 0;
    const std::int32_t outcome = Tavix_Info(handle, &deviceId, &infoWord);
    Tavix_CloseCom(handle);
    // deviceId is 0 to 65535, so a wantedId outside that never matches.
    if (outcome == 0 && deviceId == wantedId) return port;
  }
  return TAVIX_NO_PORT;
}

}  // namespace
}  // namespace tavix

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_FCom(int32_t wantedId,
                                                   int32_t baud) {
  return tavix::FindPort(wantedId, baud);
}
