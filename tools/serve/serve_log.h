// `tavix serve --log FILE`: each device's samples written to its file as
// `tavix log` writes them (recording/), from the schedule serve sets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/channels.h"
#include "host/served_device.h"
#include "recording/device_log.h"

namespace tavix::serve {

class ServeLog {
 public:
  // `output` as `tavix log --output` takes it (one device: that file; more:
  // each with its device's name); `format` "csv" or "hdf5". The channels
  // are the schedule's: `inputs` and the digital inputs. Throws
  // host::Error.
  ServeLog(const std::string& output, const std::string& format,
           const std::vector<host::InputChannel>& inputs, bool named,
           double interval, const host::ServedDevices& devices);
  ~ServeLog();
  ServeLog(const ServeLog&) = delete;
  ServeLog& operator=(const ServeLog&) = delete;

  // The files being written, one line each.
  std::vector<std::string> Files() const;

 private:
  std::vector<std::unique_ptr<recording::DeviceLog>> logs_;
};

}  // namespace tavix::serve
