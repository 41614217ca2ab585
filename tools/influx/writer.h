// Lines to an HTTP write endpoint (or another Sink) in batches, through a
// spool on disk: each batch is spooled before it is sent and removed only once
// the endpoint took it (2xx), so an endpoint that is down for a while, or a log
// stopped and started again, loses nothing within the spool's bound. A batch
// sent again stores nothing twice: each point carries its own time
// (VictoriaMetrics: with -dedup.minScrapeInterval, see docs/log.md).
//
// Bounds: lines waiting in memory (`queueLines`, beyond it dropped and
// counted), a batch (`batchLines`), the spool (`spoolBytes`, the oldest
// batches dropped and counted), each request (`timeout`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "influx/endpoint.h"
#include "influx/spool.h"

namespace tavix::influx {

// Where the batches go, called on the writer's thread one batch at a time.
class Sink {
 public:
  enum class Result { kTaken, kRefused, kFailed };
  virtual ~Sink() = default;
  virtual std::string Text() const = 0;  // where, for messages
  // kRefused: read and never to be taken (dropped; `error` as "(400):
  // why"); kFailed: to be tried again (`error` says why).
  virtual Result Send(const std::string& batch, std::string* error) = 0;
};

struct WriterSettings {
  Endpoint endpoint;            // the HTTP endpoint, unless a sink is given
  std::string name = "influx";  // what begins its notes
  std::string spool;            // the spool's folder
  std::uintmax_t spoolBytes = std::uintmax_t{256} << 20;
  std::size_t queueLines = 200000;
  std::size_t batchLines = 5000;
  std::chrono::milliseconds batchAge{
      1000};                                // a batch is sent at least so often
  std::chrono::milliseconds timeout{5000};  // connect, send, answer
  std::chrono::milliseconds retryFirst{1000};
  std::chrono::milliseconds retryMost{30000};
};

struct WriterCounts {
  std::uint64_t lines = 0;     // taken by Add
  std::uint64_t earlier = 0;   // in the spool an earlier run left
  std::uint64_t sent = 0;      // lines the endpoint took
  std::uint64_t dropped = 0;   // lines lost to a full queue or spool
  std::uint64_t refused = 0;   // lines in batches the endpoint refused (4xx)
  std::uint64_t failures = 0;  // requests that failed and will be retried
  std::size_t spooled = 0;     // batches waiting on disk
  bool up = true;              // the last request reached the endpoint
  std::string lastError;
};

class Writer {
 public:
  // Takes up the spool (throws std::runtime_error as Spool does) and
  // starts sending, what an earlier run left first. `note` gets a line for
  // each change of the endpoint's state and each loss (on the writer's
  // thread; keep it short).
  Writer(WriterSettings settings, std::function<void(const std::string&)> note);
  // The same to `sink` instead of the endpoint.
  Writer(WriterSettings settings, std::unique_ptr<Sink> sink,
         std::function<void(const std::string&)> note);
  // Stop(), as below.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // A line without its newline; never waits for the network or the disk.
  void Add(std::string line);
  // Spools what waits in memory, tries once more to send (each request
  // within the timeout) and ends the thread; what was not sent stays in
  // the spool for the next run.
  void Stop();
  WriterCounts counts() const;

 private:
  void Run();
  // `lines`: the batch holds that many, as the thread counted them.
  void SpoolBatch(std::string& batch, std::uint64_t lines);
  // Sends spooled batches, oldest first, until none is left, one fails or
  // `until` passed; true when none is left.
  bool SendSpooled(std::chrono::steady_clock::time_point until);
  void Note(const std::string& line);

  const WriterSettings settings_;
  const std::function<void(const std::string&)> note_;
  const std::unique_ptr<Sink> sink_;
  Spool spool_;  // the thread's after the constructor

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::string> queue_;
  bool stop_ = false;
  WriterCounts counts_;

  std::thread thread_;  // last: starts once the above exist
};

}  // namespace tavix::influx
