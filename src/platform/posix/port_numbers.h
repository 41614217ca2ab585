// Which port number opens which listed port.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/port_list.h"
#include "tavix.h"

namespace tavix::sys {

// The numbers a search tries and a list shows.
constexpr int kFirstListedNumber = TAVIX_SEARCH_FIRST_PORT;
constexpr int kLastListedNumber = TAVIX_SEARCH_LAST_PORT;

// Gives each port the lowest number n from 1 to 63 whose device file
// (`pathOf(n)`, empty for none) is the port's own, through any links.
void AssignPortNumbers(std::vector<PortEntry>* ports,
                       const std::function<std::string(int)>& pathOf);

}  // namespace tavix::sys
