// The library's port list (Tavix_ListPorts) as tavix.hpp's records, and
// what the library sees in the way of opening each.
#pragma once

#include <string>
#include <vector>

#include "tavix.h"
#include "tavix.hpp"

namespace tavix::host {

// The port numbers the library searches and the list maps.
constexpr int kFirstPortNumber = TAVIX_SEARCH_FIRST_PORT;
constexpr int kLastPortNumber = TAVIX_SEARCH_LAST_PORT;

// A port of the library's list, as tavix.hpp reads it.
using ListedPort = tavix::PortInfo;

// The name that stays with the adapter: its by-id link when it has a serial
// number, else its by-path link, else its path.
const std::string& StableName(const ListedPort& port);

// How port numbers map to devices here, for help texts and messages: the
// folder TAVIX_PORT_DIR names when set, else /dev/tavix, else ttyS; on
// Windows COMn. This and SameDevice are the platform's
// (port_naming_posix.cpp, port_naming_win32.cpp).
std::string PortNumberingHelp();

// How a user gives an adapter a port number that stays.
std::string PortAssignHelp();

// The help of the --port and --device options.
std::string PortOptionHelp();
std::string DeviceOptionHelp();

// The machine's ports, from the library. Throws std::runtime_error when the
// library fails.
std::vector<ListedPort> ListPorts();

// True when `a` and `b` name the same device file, through any links (or,
// when either is missing, are the same path); on Windows the same port,
// COM3 and \\.\COM3 in any letter case.
bool SameDevice(const std::string& a, const std::string& b);

// The listed port that `device` names (a path, a link to one, or a bare
// name such as ttyUSB0), or null.
const ListedPort* FindPort(const std::vector<ListedPort>& ports,
                           const std::string& device);

// What stands in the way of opening `path`, as the library sees it without
// opening the device (Tavix_DescribeOpenFailure with baud 0): "in use by
// process 1234 (minicom), which has it open", "no permission: ...", or ""
// when nothing does.
std::string PortProblem(const std::string& path);

}  // namespace tavix::host
