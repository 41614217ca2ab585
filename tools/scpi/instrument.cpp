#include "scpi/instrument.h"

namespace tavix::scpi {

Instrument::Instrument(DeviceLink& device, const Settings& settings)
    : device_(device), settings_(settings) {}

void Instrument::Overrun() {
  session_.Fail(
      Error::kInputBufferOverrun,
      "a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
}

std::string Instrument::Execute(std::string_view text) {
  const Line line = ParseLine(text);
  std::vector<std::string> replies;
  Context context{device_, settings_, session_, replies};
  // The node a header without a leading ':' starts from: the parent of the
  // last one on this line (a common command leaves it as it is).
  std::vector<std::string> path;
  for (const Unit& unit : line.units) {
    const CommandRow* row = nullptr;
    std::vector<std::string> full = unit.mnemonics;
    if (unit.common) {
      row = FindCommand(full, unit.query);
    } else {
      if (!unit.absolute && !path.empty()) {
        full.insert(full.begin(), path.begin(), path.end());
        row = FindCommand(full, unit.query);
        // A header that names nothing below the current node is taken
        // from the root, as many clients expect.
        if (row == nullptr) full = unit.mnemonics;
      }
      if (row == nullptr) row = FindCommand(full, unit.query);
      path.assign(full.begin(), full.end() - 1);
    }
    if (row == nullptr) {
      std::string header;
      for (const std::string& m : unit.mnemonics) {
        header += (header.empty() || unit.common ? "" : ":") + m;
      }
      session_.Fail(Error::kUndefinedHeader, header + (unit.query ? "?" : ""));
      break;  // a command error ends the line
    }
    if (row->changes && settings_.readOnly) {
      session_.Fail(Error::kCommandProtected, "the server is --read-only");
      continue;
    }
    row->run(context, unit);
  }
  if (line.fault.error != Error::kNone) {
    session_.Fail(line.fault.error, line.fault.detail);
  }
  std::string reply;
  for (const std::string& r : replies) reply += (reply.empty() ? "" : ";") + r;
  return reply;
}

}  // namespace tavix::scpi
