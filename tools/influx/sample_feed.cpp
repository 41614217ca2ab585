/*
 * Follows a device's history on a thread of its own and hands a Writer the line made for each
 * sweep inside the window. Run reads blocks from next_ on, counts what the history had already
 * lost, and stops at the window's end or, after Stop, once a read comes back empty. The device and
 * the writer are held as plain pointers and must outlive the thread.
 */
#include "influx/sample_feed.h"

#include <chrono>
#include <cmath>

namespace tavix::influx {
namespace {

constexpr auto kWait = std::chrono::milliseconds(200);
constexpr std::size_t kBlock = 4096;

}  // namespace

// The lambda owns its copies of the series and the inputs, as it runs on the feed's thread after
// the constructor has returned. Line protocol has no use for the seq and records no gaps.
SampleFeed::SampleFeed(const service::DeviceService* device, Series series,
                       std::vector<host::InputChannel> inputs,
                       FeedWindow window, Writer* writer)
    : SampleFeed(
          device,
          [series = std::move(series), inputs = std::move(inputs)](
              const service::Sample& s, std::int64_t ns, std::uint64_t) {
            return SampleLine(series, inputs, s, ns);
          },
          nullptr, window, writer) {}

// The thread starts in the initializer of the last member, so Run finds all the others built.
SampleFeed::SampleFeed(const service::DeviceService* device, LineOf lineOf,
                       GapOf gapOf, FeedWindow window, Writer* writer)
    : device_(device),
      lineOf_(std::move(lineOf)),
      gapOf_(std::move(gapOf)),
      window_(window),
      writer_(writer),
      next_(window.from),
      thread_([this] { Run(); }) {}

SampleFeed::~SampleFeed() { Stop(); }

void SampleFeed::Stop() {
  stop_ = true;
  // After the first join the thread is no longer joinable, so the destructor may call Stop again.
  if (thread_.joinable()) thread_.join();
}

void SampleFeed::Run() {
  const std::int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          device_->startedWall().time_since_epoch())
          .count();
  std::uint64_t taken = 0;
  for (;;) {
    // The flag is read before the history. Samples that came before the stop are therefore still
    // fetched, now without waiting, until a read finds none.
    const bool last = stop_;
    const service::Block b = device_->history().ReadFrom(
        next_, kBlock, last ? std::chrono::milliseconds(0) : kWait);
    missed_ += b.missed;
    if (b.missed > 0 && gapOf_ && !b.samples.empty()) {
      const std::int64_t ns =
          startNs + std::llround(b.samples.front().time * 1e9);
      // The gap takes the time of the first sample after it, and the seq that the next accepted
      // sweep will get.
      std::string line = gapOf_(b.missed, ns, taken);
      if (!line.empty()) writer_->Add(std::move(line));
    }
    for (const service::Sample& s : b.samples) {
      const double loggerTime = s.time + window_.serviceToLogger;
      // Sweeps before the logger's time 0 use up no seq and do not count towards the limit: at 1.0
      // s with an offset of -1.5, logger time is -0.5.
      if (loggerTime < 0) continue;
      if ((window_.until > 0 && loggerTime >= window_.until) ||
          (window_.count > 0 && taken >= window_.count)) {
        return;
      }
      const std::int64_t ns = startNs + std::llround(s.time * 1e9);
      // The seq advances even when the sweep gives no line, so the count limits sweeps and not
      // lines.
      std::string line = lineOf_(s, ns, taken++);
      if (!line.empty()) writer_->Add(std::move(line));
    }
    next_ = b.next;
    if (last && b.samples.empty()) return;
  }
}

}  // namespace tavix::influx
