// The panel's channels: what each scheduled analog input is called and in
// which unit it is shown, from the channel file (--channels) or the command
// line (--channel C[:RANGE]). Values go through the one conversion of
// channels.h, so the page shows the number every other front end shows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "channels.h"
#include "device_service.h"

namespace tavix::panel {

struct PanelChannels {
  host::ChannelList list;
  bool named = false;  // from a channel file

  // How `a` is named and converted: the file's input on that channel (read
  // in the range the schedule gives), else ch<C> in millivolts.
  host::InputChannel For(const service::AnalogChannel& a) const;
  std::vector<host::InputChannel> For(const service::Schedule& s) const;
};

// [{"channel", "name", "unit", "decimals"}] per scheduled input.
nlohmann::json ToJson(const std::vector<host::InputChannel>& inputs);

// The block's codes in their units, by channel, as JSON text:
// [[v, ...], ...], null where a reading failed.
std::string ValuesText(const service::Block& block,
                       const std::vector<host::InputChannel>& inputs);

}  // namespace tavix::panel
