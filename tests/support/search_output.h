// What the device search writes to standard output when it tries the ports
// 1 to `last`: each number as "%8d", nothing between or after.
#pragma once

#include <cstdio>
#include <string>

namespace tavix::testing {

inline std::string SearchOutput(int last) {
  std::string out;
  char field[16];
  for (int n = 1; n <= last; ++n) {
    std::snprintf(field, sizeof field, "%8d", n);
    out += field;
  }
  return out;
}

}  // namespace tavix::testing
