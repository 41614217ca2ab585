// The ranges a command's numbers must lie in: the tool's own.
#pragma once

namespace tavix::bridge {

struct Span {
  int lo;
  int hi;
};

inline constexpr Span kChannelSpan{0, 255};
inline constexpr Span kSettingSpan{0, 255};
inline constexpr Span kDigitalOutputSpan{0, 255};
inline constexpr Span kWordSpan{0, 65535};  // output values, EEPROM words
inline constexpr Span kAddressSpan{0, 65535};
inline constexpr Span kCountSpan{0, 100};
inline constexpr Span kRangeSpan{0, 3};

}  // namespace tavix::bridge
