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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/bounds.h"
#include "service/history.h"

namespace tavix::panel {

struct StreamEvent {
  std::uint64_t epoch = 0;
  std::uint64_t first = 0;  // the first sample's sequence number
  std::uint64_t next = 0;   // where the following event continues
  std::uint64_t missed = 0;
  std::size_t samples = 0;
  std::string text;  // "id: ...\nevent: samples\ndata: {...}\n\n"
  // Where the text after the id line starts ("event: ..."): a stream of
  // several devices sends it after an id of its own.
  std::size_t body = 0;
};

// The event text of device `device`'s block: its samples by column, with
// the device's status (a JSON object's text) added, and `readings` (JSON
// members' text: the readings in their units, ReadingsText) when given.
std::string EventText(const service::Block& block, const std::string& status,
                      std::size_t device, const std::string& readings = "");

class StreamEvents {
 public:
  // Events kept for sharing: enough for every stream the panel allows to
  // find the one it follows, and at most kKeptEventBytes of them.
  static constexpr std::size_t kKept = 32;

  // `status` gives the device's status as a JSON object's text; `values`,
  // when set, a block's readings in their units as JSON members' text.
  using Values = std::function<std::string(const service::Block&)>;
  StreamEvents(const service::History& history, std::size_t device,
               std::function<std::string()> status, Values values = nullptr)
      : history_(history),
        device_(device),
        status_(std::move(status)),
        values_(std::move(values)) {}

  // The samples from `from` on, at most `max` of them (and at most as many
  // as bounds::kEventValues allows for the layout), waiting up to `wait`
  // for one. A stream behind an event already built is brought up to that
  // event's start, so that from then on it shares the events.
  std::shared_ptr<const StreamEvent> Next(std::uint64_t from, std::size_t max,
                                          std::chrono::milliseconds wait);
  // The sequence number the device's next sample gets.
  std::uint64_t next() const { return history_.next(); }
  // The most samples one event carries in the current layout.
  std::size_t SamplesPerEvent(std::size_t max) const;
  // The bytes of the events kept for sharing.
  std::size_t keptBytes() const;

 private:
  std::shared_ptr<const StreamEvent> Find(std::uint64_t from,
                                          std::size_t& max) const;
  void Keep(const std::shared_ptr<const StreamEvent>& e);

  const service::History& history_;
  const std::size_t device_;
  const std::function<std::string()> status_;
  const Values values_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const StreamEvent>> kept_;  // oldest first
  std::size_t keptBytes_ = 0;
};

// Where a stream of several devices stands, device by device: the next
// sequence number of each, written "0:3430,2:118". It is that stream's
// event id, so a browser resuming (Last-Event-ID) resumes every device. A
// device named without a number ("0,2:118") starts at its next sample.
struct StreamPosition {
  std::size_t device = 0;
  std::optional<std::uint64_t> next;
};
std::string PositionsText(const std::vector<StreamPosition>& positions);
// The positions of `text`, each device below `devices` and named once;
// nullopt for anything else.
std::optional<std::vector<StreamPosition>> ParsePositions(std::string_view text,
                                                          std::size_t devices);

// One stream that follows several devices (one connection and one stream
// thread for a page showing them all). Each device's events are its shared
// ones, each sent after an id that names every device's position.
class DevicesStream {
 public:
  // An idle device is sent an empty event (its status) this often.
  static constexpr std::chrono::milliseconds kQuiet{250};
  using Clock = std::chrono::steady_clock;

  // `events` by device index; they must outlive the stream.
  DevicesStream(const std::vector<StreamEvents*>& events,
                const std::vector<StreamPosition>& start);

  // The text of one frame: for each device, the samples since the last
  // frame (at most `max`), a new layout or samples missed, or after kQuiet
  // an empty event; "" when there is nothing to send.
  std::string Frame(std::size_t max, Clock::time_point now);

 private:
  struct Followed {
    StreamEvents* events = nullptr;
    std::uint64_t sentEpoch = 0;
    bool sent = false;
    Clock::time_point sentAt;
  };
  std::vector<Followed> followed_;
  std::vector<StreamPosition> at_;
};

}  // namespace tavix::panel
