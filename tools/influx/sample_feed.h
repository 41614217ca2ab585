// One device's samples to a Writer as they come: a thread that reads the
// device service's history from where the feed started and adds a line per
// sweep, each at its own time (line protocol, or the lines a LineOf makes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/channels.h"
#include "influx/sample_lines.h"
#include "influx/writer.h"
#include "service/device_service.h"

namespace tavix::influx {

// Which sweeps a feed takes, as a log takes its rows: from the service's
// sample `from` and the logger's time 0 on, before `until` (logger seconds;
// 0: no end), at most `count` (0: no limit).
struct FeedWindow {
  std::uint64_t from = 0;
  double serviceToLogger = 0;  // service time + this: logger time
  double until = 0;
  std::uint64_t count = 0;
};

// A sweep's line (empty: none) from the sweep, its time in nanoseconds since
// the Unix epoch and its seq (the feed's sweeps, from 0).
using LineOf = std::function<std::string(const service::Sample&, std::int64_t,
                                         std::uint64_t)>;
// The line that records `missed` sweeps the history no longer held, before
// the sweep of seq `seq` at `ns`; empty: none.
using GapOf = std::function<std::string(std::uint64_t missed, std::int64_t ns,
                                        std::uint64_t seq)>;

class SampleFeed {
 public:
  // Line protocol: SampleLine of `series`.
  SampleFeed(const service::DeviceService* device, Series series,
             std::vector<host::InputChannel> inputs, FeedWindow window,
             Writer* writer);
  SampleFeed(const service::DeviceService* device, LineOf lineOf, GapOf gapOf,
             FeedWindow window, Writer* writer);
  // Stop(), as below.
  ~SampleFeed();
  SampleFeed(const SampleFeed&) = delete;
  SampleFeed& operator=(const SampleFeed&) = delete;

  // Adds what has come and ends the thread (within one history wait).
  void Stop();
  // Samples the history no longer held when the feed read them.
  std::uint64_t missed() const { return missed_; }

 private:
  void Run();

  const service::DeviceService* device_;
  const LineOf lineOf_;
  const GapOf gapOf_;
  const FeedWindow window_;
  Writer* writer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> missed_{0};
  std::uint64_t next_;
  std::thread thread_;  // last
};

}  // namespace tavix::influx
