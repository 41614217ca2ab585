// The port list as the exports hand it over: one line per port, its facts
// separated by tabs.
#pragma once

#include <string>
#include <vector>

#include "platform/port_list.h"

namespace tavix {

// The fields of a line, in order, as tavix.h documents them.
constexpr int kPortListFields = 14;

// One line per port, each ending in '\n'; tabs, line ends and other control
// characters inside a value become spaces.
std::string PortListText(const std::vector<sys::PortEntry>& ports);

// The device that port number `n` opens, empty when it names none.
std::string DeviceOfNumber(int n);

}  // namespace tavix
