// How every export that fills a caller's buffer with text hands it over.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "tavix.h"

namespace tavix {

// The text convention of tavix.h: returns the length of `text` with its
// terminating NUL, and copies text and NUL into `buffer` only when `size` is
// at least that; a smaller buffer (null when `size` is 0) is left untouched.
// TAVIX_NO_TEXT for a text too long to count in 32 bits.
inline std::int32_t TextResult(const std::string& text, char* buffer,
                               std::int32_t size) {
  if (text.size() >=
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return TAVIX_NO_TEXT;
  }
  const auto needed = static_cast<std::int32_t>(text.size() + 1);
  if (buffer != nullptr && size >= needed) {
    std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(needed));
  }
  return needed;
}

}  // namespace tavix
