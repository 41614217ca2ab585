// How many descriptors this process has open: what a test compares before
// and after, to see that nothing was left open.
#pragma once

#include <filesystem>

namespace tavix::testing {

inline int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace tavix::testing
