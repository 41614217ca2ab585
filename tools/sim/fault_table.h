// The faults as tavix-sim's --fault names them: one table that the parser,
// the help and the frame log's fault names all read, so that a fault is
// added in one place.
#pragma once

#include <string>
#include <vector>

#include "sim/fault.h"

namespace tavix::sim {

struct FaultEntry {
  FaultKind kind;
  std::string name;      // as written after --fault
  std::string arg;       // placeholder of its value ("MS"); empty: none
  std::string fallback;  // the value when none is given; empty: required
  std::string help;      // what it does, for the help; empty: not offered
  // The fault from its value (the fallback when none was given; empty for a
  // fault without one). Throws std::invalid_argument for a value that does
  // not fit.
  Fault (*make)(const std::string& value);
};

const std::vector<FaultEntry>& FaultTable();

// The entry of `name`, or null.
const FaultEntry* FindFault(const std::string& name);

// "refuse (refusal marker, command not run), short[=N] (...)": every fault
// offered on the command line, for the help.
std::string FaultHelp();

}  // namespace tavix::sim
