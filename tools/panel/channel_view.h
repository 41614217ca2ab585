// The panel's channels: what each scheduled analog input is called and in
// which unit it is shown, from the channel file (--channels) or the command
// line (--channel C[:RANGE]). Values go through the one conversion and the
// one averaging of channels.h, so the page shows the number every other
// front end shows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/channels.h"
#include "service/device_service.h"

namespace tavix::panel {

struct PanelChannels {
  host::ChannelList list;
  bool named = false;  // from a channel file

  // How `a` is named and converted: the file's input on that channel (read
  // in the range the schedule gives, averaging as the file says), else
  // ch<C> in millivolts.
  host::InputChannel For(const service::AnalogChannel& a) const;
  // The inputs a schedule reads: an input the file averages N times is
  // one input where the schedule converts it N times one after another
  // (as host::SweepChannels lays it out), else each conversion is one.
  std::vector<host::InputChannel> For(const service::Schedule& s) const;
};

// The channel file's digital lines and analog outputs, for the page to name
// them: {"digital_inputs": [{"bit", "name"}], "digital_outputs": [...],
// "analog_outputs": [{"channel", "name", "unit", "gain", "offset"}]}.
nlohmann::json NamesJson(const host::ChannelList& list);

// [{"channel", "name", "unit", "decimals", "average"}] per input read.
nlohmann::json ToJson(const std::vector<host::InputChannel>& inputs);

// The block's readings (host::ReadingsOf) in their units, as JSON members'
// text: "values":[[v, ...], ...] per input, null where a reading failed,
// and when an input averages "min" and "max" alike (null for an input
// that does not).
std::string ReadingsText(const service::Block& block,
                         const std::vector<host::InputChannel>& inputs);

}  // namespace tavix::panel
