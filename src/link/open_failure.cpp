// Tavix_DescribeOpenFailure: why a device cannot be opened, in the text
// convention of tavix.h.
#include "platform/open_failure.h"

#include <string>

#include "tavix.h"
#include "text_result.h"

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_DescribeOpenFailure(
    const char* path, int32_t baud, char* buffer, int32_t size) {
  if (path == nullptr || path[0] == '\0' || size < 0) return TAVIX_NO_TEXT;
  const std::string text =
      tavix::sys::DescribeOpenFailure(path, static_cast<std::uint32_t>(baud));
  if (text.empty()) return TAVIX_NO_TEXT;  // a look that found nothing
  return tavix::TextResult(text, buffer, size);
}
