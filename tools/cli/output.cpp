#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

namespace tavix::cli {

void Print(const Output& out, const nlohmann::json& j,
           const std::string& human) {
  if (out.json) {
    std::cout << j.dump() << '\n';
  } else {
    std::cout << human << '\n';
  }
  std::cout.flush();
}

std::string Format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

std::string Hex4(int v) { return Format("0x%04X", static_cast<unsigned>(v)); }

std::string Bits(int v, int width) {
  std::string s;
  for (int bit = width - 1; bit >= 0; --bit) {
    s += ((v >> bit) & 1) != 0 ? '1' : '0';
    if (bit % 4 == 0 && bit != 0) s += '_';
  }
  return s;
}

const char* RangeName(int range) {
  switch (range) {
    case 0:
      return "0 V to 5 V";
    case 1:
      return "0 V to 10 V";
    case 2:
      return "-5 V to +5 V";
    case 3:
      return "-10 V to +10 V";
    default:
      return "?";
  }
}

}  // namespace tavix::cli
