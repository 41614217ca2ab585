// The ranges of the library's arguments (tavix_limits.h) for the tools: one
// record per argument, read by the option checks, the bridge's payloads and
// the panel's GET /api/limits.
#pragma once

#include "tavix.h"
#include "tavix_limits.h"

namespace tavix::host {

// The values from lo to hi, both included.
struct Range {
  int lo;
  int hi;
  bool Contains(long long v) const { return v >= lo && v <= hi; }
};

constexpr Range kPortRange{TAVIX_PORT_MIN, TAVIX_PORT_MAX};
constexpr Range kSearchPortRange{TAVIX_SEARCH_FIRST_PORT,
                                 TAVIX_SEARCH_LAST_PORT};
constexpr Range kBaudRange{TAVIX_BAUD_MIN, TAVIX_BAUD_MAX};
constexpr Range kDeviceIdRange{TAVIX_DEVICE_ID_MIN, TAVIX_DEVICE_ID_MAX};
constexpr Range kChannelRange{TAVIX_CHANNEL_MIN, TAVIX_CHANNEL_MAX};
constexpr Range kSettingRange{TAVIX_SETTING_MIN, TAVIX_SETTING_MAX};
constexpr Range kFlagRange{TAVIX_FLAG_MIN, TAVIX_FLAG_MAX};
constexpr Range kCountRange{TAVIX_COUNT_MIN, TAVIX_COUNT_MAX};
constexpr Range kRangeRange{TAVIX_RANGE_MIN, TAVIX_RANGE_MAX};
constexpr Range kCodeRange{TAVIX_CODE_MIN, TAVIX_CODE_MAX};
constexpr Range kValueRange{TAVIX_VALUE_MIN, TAVIX_VALUE_MAX};
constexpr Range kOutputsRange{TAVIX_OUTPUTS_MIN, TAVIX_OUTPUTS_MAX};
constexpr Range kAddressRange{TAVIX_ADDRESS_MIN, TAVIX_ADDRESS_MAX};

// Every argument's range by the name the device functions' fields have, for
// front ends that hand them on (the panel's page reads them from its API).
struct NamedRange {
  const char* name;
  Range range;
};
constexpr NamedRange kArgumentRanges[] = {
    {"port", kPortRange},          {"baud", kBaudRange},
    {"device_id", kDeviceIdRange}, {"channel", kChannelRange},
    {"setting", kSettingRange},    {"flag", kFlagRange},
    {"count", kCountRange},        {"range", kRangeRange},
    {"code", kCodeRange},          {"value", kValueRange},
    {"outputs", kOutputsRange},    {"address", kAddressRange},
};

}  // namespace tavix::host
