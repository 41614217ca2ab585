// What text may stand in a topic: the one rule for device names, which the
// bridge publishes under and the log from a broker names its files after.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix::mqtt {

// The longest device name, in bytes: a topic level and a file name's stem.
inline constexpr std::size_t kDeviceNameMax = 100;

// Why `text` cannot be in a topic (not UTF-8 as MQTT has it, or a control
// character), naming it as `what` says, or nothing when it can.
std::optional<std::string> CheckTopicText(const std::string& what,
                                          std::string_view text);

// Why a device name cannot be used in topics, or nothing when it can.
std::optional<std::string> CheckDeviceName(std::string_view name);

// Replaces what a device name may not hold ('/', '+', '#', spaces, control
// characters) with '_', so that host names and device paths make names.
std::string SanitizeDeviceName(std::string_view raw);

}  // namespace tavix::mqtt
