// One client's instrument: reads its lines, runs their commands on the
// device in order and gives the line of replies. Each connection has one;
// the device behind them is shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scpi/commands.h"
#include "scpi/session.h"

namespace tavix::scpi {

class Instrument {
 public:
  // `device` and `settings` outlive the instrument.
  Instrument(DeviceLink& device, const Settings& settings);

  // The replies to the queries of `line` (without its newline), joined by
  // ';'; empty when it asked nothing.
  std::string Execute(std::string_view line);
  // A line longer than kMaxLineBytes was dropped unread.
  void Overrun();

  const Session& session() const { return session_; }

 private:
  DeviceLink& device_;
  const Settings& settings_;
  Session session_;
};

}  // namespace tavix::scpi
