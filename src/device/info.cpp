#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

std::int32_t Info(std::int32_t handle, std::int32_t* deviceId,
                  std::int32_t* infoWord) {
  DataBlock block{};
  const std::int32_t outcome = RunCommand(handle, Command::Info, block);
  if (outcome < 0) return outcome;
  *deviceId = Word(block, 0);  // before infoWord: the same pointer ends
  *infoWord = Word(block, 2);  // up holding infoWord
  return 0;
}

}  // namespace
}  // namespace tavix

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_Info(TavixPort handle,
                                                   int32_t* deviceId,
                                                   int32_t* infoWord) {
  return tavix::Info(handle, deviceId, infoWord);
}
