// From a device service's samples to the logger's rows: codes in the units
// of each channel (millivolts with a range, else codes; an input of a
// channel file that averages gives its mean, min and max), a failed or
// refused reading empty with its error, times in UTC and in seconds since
// the logger started, the measured interval; gap records where the device
// was gone or samples were missed.
#pragma once

#include <optional>
#include <vector>

#include "host/channels.h"
#include "recording/jitter.h"
#include "recording/record.h"
#include "service/device_service.h"

namespace tavix::recording {

// What a device's log samples, and so its columns.
struct Channels {
  // One per input; a sweep reads host::SweepChannels(inputs).
  std::vector<service::AnalogChannel> analog;
  // How each of `analog` is converted and named, in the same order.
  std::vector<host::InputChannel> inputs;
  bool named = false;  // from a channel file: columns by name, in its units
  bool digitalInputs = false;
  // The channel file's digital inputs (with digitalInputs): a column each
  // after di, its bit as 0 or 1.
  std::vector<host::DigitalLine> digitalLines;
};

// ai<channel> in mV (with a range) or code, or the channel file's name in
// its unit (and NAME_min, NAME_max after it when it averages); then di in
// bits, and each named digital input in 0/1.
std::vector<ValueColumn> ColumnsOf(const Channels& channels);
// The columns of one named input: NAME [unit], and NAME_min and NAME_max
// after it when it averages.
std::vector<ValueColumn> NamedColumns(const std::string& name,
                                      const std::string& unit, int decimals,
                                      bool averaged);
// The channels as the metadata records them; an input read as codes only
// has range -1.
nlohmann::json ChannelsJson(const Channels& channels);

// The clocks of one service, mapped onto the logger's.
struct TimeBase {
  WallClock::time_point serviceWall;  // DeviceService::startedWall()
  double serviceToLogger = 0;         // service time + this: logger time
};

class SampleRows {
 public:
  SampleRows(Channels channels, TimeBase base, Jitter* jitter);

  Row ToRow(const service::Sample& sample);
  // A gap before `sample` when one lies between the previous row and it:
  // `missed` samples were no longer kept, or the device was gone (`reason`
  // non-empty) in between.
  // The row after a gap gives no interval to the jitter.
  std::optional<Gap> GapBefore(const service::Sample& sample,
                               std::uint64_t missed, const std::string& reason);
  // The gap from the last row (none: the run's start, 0) until logger
  // time `end`.
  Gap OpenGap(double end, const std::string& reason) const;
  bool any() const { return last_.has_value(); }

  WallClock::time_point Utc(double loggerTime) const;

 private:
  struct Last {
    std::uint64_t seq;
    double time;  // logger time
  };
  const Channels channels_;
  const TimeBase base_;
  Jitter* jitter_;
  std::optional<Last> last_;
  bool afterGap_ = false;
};

}  // namespace tavix::recording
