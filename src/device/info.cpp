#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

std::int32_t Info(std::int32_t handle, std::int32_t* deviceId,
                  std::int32_t* infoWord) {
  DataBlock block{};
  const std::int32_t outcome = RunCommand(handle, Command::Info, block);
  if (outcome < 0) return outcome;
  // A null output is not wanted and not written. deviceId before infoWord:
  // one pointer for both ends up holding infoWord.
  if (deviceId != nullptr) *deviceId = Word(block, 0);
  if (infoWord != nullptr) *infoWord = Word(block, 2);
  return 0;
}

}  // namespace
}  // namespace tavix

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_Info(TavixPort handle,
                                                   int32_t* deviceId,
                                                   int32_t* infoWord) {
  return tavix::Info(handle, deviceId, infoWord);
}
