/*
 * Carries sweeps from running devices to the database. The constructor checks the URI and hands a
 * Store to an influx::Writer; Feed then adds one SampleFeed per device, which turns samples and
 * gaps into text lines with SweepLine and GapLine and passes them to the shared writer. The feeds
 * hold a plain pointer to that writer, so they are stopped before it.
 */
#include "database/database_log.h"

#include <chrono>

#include "database/rows.h"
#include "database/store.h"

namespace tavix::database {
namespace {

// Serves both as the writer's timeout and as the limit on one connection attempt by the store.
constexpr int kConnectSeconds = 5;

}  // namespace

DatabaseLog::DatabaseLog(const std::string& uri, const std::string& spool,
                         std::function<void(const std::string&)> note) {
  // Comes first, so that a refused URI throws before a store or a writer exists.
  CheckUri(uri);
  influx::WriterSettings ws;
  ws.name = "database";
  ws.spool = spool;
  ws.timeout = std::chrono::seconds(kConnectSeconds);
  auto store = std::make_unique<Store>(uri, kConnectSeconds,
                                       [note](const std::string& line) {
                                         // The callback may be empty, and calling an empty
                                         // std::function would throw.
                                         if (note) note("database: " + line);
                                       });
  writer_ = std::make_unique<influx::Writer>(ws, std::move(store), note);
}

DatabaseLog::~DatabaseLog() { Stop(); }

void DatabaseLog::Feed(const service::DeviceService* service,
                       const std::string& device, const std::string& host,
                       std::vector<host::InputChannel> inputs,
                       influx::FeedWindow window) {
  // Both callbacks below keep their own copy, since they outlive this call. The start time in the
  // run sets apart two starts of one device whose sequence numbers overlap.
  const Source source{
      host, device,
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         service->startedWall().time_since_epoch())
                         .count())};
  feeds_.push_back(std::make_unique<influx::SampleFeed>(
      service,
      [source, inputs = std::move(inputs)](const service::Sample& s,
                                           std::int64_t ns, std::uint64_t seq) {
        return SweepLine(source, inputs, s, ns, seq);
      },
      [source](std::uint64_t missed, std::int64_t ns, std::uint64_t seq) {
        return GapLine(source, missed, ns, seq, "history overrun");
      },
      window, writer_.get()));
}

void DatabaseLog::Stop() {
  // Feeds first: they are the source of the writer's lines, so whatever they still pass on reaches
  // a writer that is running.
  for (auto& f : feeds_) f->Stop();
  if (writer_) writer_->Stop();
}

// Sweeps left by an earlier run count towards the total: 90 new lines, 10 earlier and 95 sent give
// "database: 95 of 100 sweeps stored, 10 of them left by an earlier run". The later parts appear
// only when their count is above zero.
std::string DatabaseLog::Summary() const {
  const influx::WriterCounts c = writer_->counts();
  std::string s = "database: " + std::to_string(c.sent) + " of " +
                  std::to_string(c.lines + c.earlier) + " sweeps stored";
  if (c.earlier > 0) {
    s += ", " + std::to_string(c.earlier) + " of them left by an earlier run";
  }
  if (c.spooled > 0) {
    s += ", " + std::to_string(c.spooled) +
         " batches wait in the spool for the next run";
  }
  if (c.dropped > 0)
    s += ", " + std::to_string(c.dropped) + " lost to a full spool";
  if (c.refused > 0) s += ", " + std::to_string(c.refused) + " unreadable";
  return s;
}

}  // namespace tavix::database
