// The instrument's commands, one table: each header in SCPI's notation
// (long form, its short form in capitals, [optional] nodes, '?' for a
// query), what runs it, and whether it changes the device (refused with
// -203 under --read-only). docs/scpi.md lists the same table.
#pragma once

#include <string>
#include <vector>

#include "host/channels.h"
#include "scpi/device_link.h"
#include "scpi/parser.h"
#include "scpi/session.h"

namespace tavix::scpi {

struct Settings {
  host::ChannelList channels;  // names, ranges, units, outputs' settings
  bool readOnly = false;
};

// What a command runs with: the device, the settings, the client's session,
// and the replies of the line so far (a query adds one).
struct Context {
  DeviceLink& device;
  const Settings& settings;
  Session& session;
  std::vector<std::string>& replies;
  // Set when the device did not answer (or is not open): the rest of the
  // line sends it nothing, so that a line waits at most one timeout.
  bool unanswered = false;
};

struct CommandRow {
  const char* header;  // "MEASure:VOLTage[:DC]?"
  void (*run)(Context&, const Unit&);
  bool changes;         // writes to the device
  const char* summary;  // for the documentation
};

const std::vector<CommandRow>& Commands();

// The row whose header the mnemonics name (any case, long or short form,
// optional nodes left out), or null.
const CommandRow* FindCommand(const std::vector<std::string>& mnemonics,
                              bool query);

// SCPI's not-a-number, given in place of a value the device did not give.
inline constexpr const char* kNotANumber = "9.91E+37";

}  // namespace tavix::scpi
