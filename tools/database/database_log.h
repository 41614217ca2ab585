// What `tavix log --database` adds to a log from devices: the writer (its
// thread, batches and spool on disk) into the Store, and a feed per device.
//
// Bounds (docs/database.md): sweeps waiting in memory (200 000), a batch
// (5 000 sweeps or one second), the spool (256 MiB, the oldest batches
// dropped and counted), each connection attempt (5 s).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/channels.h"
#include "influx/sample_feed.h"
#include "influx/writer.h"
#include "service/device_service.h"

namespace tavix::database {

class DatabaseLog {
 public:
  // Throws std::invalid_argument for a URI refused (CheckUri) and
  // std::runtime_error for a spool that cannot be used.
  DatabaseLog(const std::string& uri, const std::string& spool,
              std::function<void(const std::string&)> note);
  ~DatabaseLog();

  // Feeds device `device`'s sweeps; its run is named by the time its
  // service started, in nanoseconds since the Unix epoch.
  void Feed(const service::DeviceService* service, const std::string& device,
            const std::string& host, std::vector<host::InputChannel> inputs,
            influx::FeedWindow window);
  // Ends the feeds, then the writer (one more try within its timeout).
  void Stop();
  // "database: N of M sweeps stored, ..." without a newline.
  std::string Summary() const;

 private:
  std::unique_ptr<influx::Writer> writer_;
  std::vector<std::unique_ptr<influx::SampleFeed>> feeds_;
};

}  // namespace tavix::database
