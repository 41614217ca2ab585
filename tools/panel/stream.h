// The live stream's events: the samples of a device from a sequence number
// on, as one server-sent event written straight from the history, and kept
// a while so that every page following the device at the same place is sent
// the same text, built once (docs/panel.md, "The live stream").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history.h"

namespace tavix::panel {

struct StreamEvent {
  std::uint64_t epoch = 0;
  std::uint64_t first = 0;  // the first sample's sequence number
  std::uint64_t next = 0;   // where the following event continues
  std::size_t samples = 0;
  std::string text;  // "id: ...\nevent: samples\ndata: {...}\n\n"
};

// The event text of a block: its samples by column, with the device's
// status (a JSON object's text) added.
std::string EventText(const service::Block& block, const std::string& status);

class StreamEvents {
 public:
  // Events kept for sharing: enough for every stream the panel allows to
  // find the one it follows.
  static constexpr std::size_t kKept = 32;

  // `status` gives the device's status as a JSON object's text.
  StreamEvents(const service::History& history,
               std::function<std::string()> status)
      : history_(history), status_(std::move(status)) {}

  // The samples from `from` on, at most `max` of them, waiting up to `wait`
  // for one. A stream behind an event already built is brought up to that
  // event's start, so that from then on it shares the events.
  std::shared_ptr<const StreamEvent> Next(std::uint64_t from, std::size_t max,
                                          std::chrono::milliseconds wait);

 private:
  std::shared_ptr<const StreamEvent> Find(std::uint64_t from,
                                          std::size_t& max) const;
  void Keep(const std::shared_ptr<const StreamEvent>& e);

  const service::History& history_;
  const std::function<std::string()> status_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const StreamEvent>> kept_;  // oldest first
};

}  // namespace tavix::panel
