// The library's port list (Tavix_ListPorts) as tavix.hpp's records, and the
// facts about each port that the tool adds: who holds it open, whether this
// user may open it.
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

// The name that stays with the adapter: its by-id link, else its by-path
// link, else its path.
const std::string& StableName(const ListedPort& port);

// How port numbers map to devices here, for help texts and messages: the
// folder TAVIX_PORT_DIR names when set, else /dev/tavix, else ttyS.
std::string PortNumberingHelp();

// The machine's ports, from the library. Throws std::runtime_error when the
// library fails.
std::vector<ListedPort> ListPorts();

// True when `a` and `b` name the same device file, through any links (or,
// when either is missing, are the same path).
bool SameDevice(const std::string& a, const std::string& b);

// The listed port that `device` names (a path, a link to one, or a bare
// name such as ttyUSB0), or null.
const ListedPort* FindPort(const std::vector<ListedPort>& ports,
                           const std::string& device);

// The processes that hold `path` open, from /proc/<pid>/fd: "1234 (minicom)".
std::vector<std::string> Holders(const std::string& path,
                                 const std::string& procRoot = "/proc");

// Why this user may not open `path` for reading and writing ("" when it
// may): the file's group, and whether the user is a member of it.
std::string AccessProblem(const std::string& path);

}  // namespace tavix::host
