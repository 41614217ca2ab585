// The device as it last reported itself: one picture for every front end.
// The device service fills it in from the device's answers (the read-back
// when the port opens, every command's answer, every sweep); front ends
// read a snapshot and then the changes after it, by sequence number:
//
//   const DeviceModel& model = service.model();
//   DeviceState state = model.Snapshot();      // show it
//   std::uint64_t next = state.seq + 1;
//   for (;;) {
//     ChangeBlock b = model.ReadChanges(next, 100, 500ms);
//     if (b.snapshot) state = *b.snapshot;     // fell behind: start over
//     for (const Change& c : b.changes) ...    // apply, or show
//     next = b.next;
//   }
//
// What a change holds: an output's new read-back and commanded value, the
// identity, new digital inputs (only when they differ), an EEPROM word, a
// calibration, a failed or refused command (nothing else changes then), or
// an event of the connection (disconnected, reconnected, restored,
// identity-changed, safe-state, alarm). The analog inputs' readings refresh the
// snapshot at every sweep but make no change records: the history
// (history.h) is their stream. Times are seconds since the service started, as
// the samples'.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/alarm.h"
#include "service/operations.h"

namespace tavix::service {

// A value as the device reported it, and when; time -1: not yet.
struct Reported {
  std::int32_t value = 0;
  double time = -1;
  bool known() const { return time >= 0; }
  bool operator==(const Reported& o) const {
    return value == o.value && time == o.time;
  }
};

// An output: what the device reads back, and what this service last told
// it (successfully) in this run. A write the device acknowledged counts as
// read back with the written value until the next read-back says more.
struct Output {
  Reported readBack;
  Reported commanded;
  Reported loaded;           // analog: loaded with da-load, not yet applied
  std::int32_t setting = 0;  // analog: the setting byte of the last write
};

struct Failure {
  std::string what;  // "do: the device refused it"
  Outcome outcome = Outcome::kOk;
  double time = -1;  // -1: none yet
};

enum class EventKind {
  kDisconnected,     // the port was closed or lost; text: why
  kReconnected,      // opened again; text: what the read-back found
  kRestored,         // commanded outputs written back; text: which
  kIdentityChanged,  // another device id answers; its outputs left alone
  kSafeState,        // safe values written, or kept for the reopen; text:
                     // the cause, what was written, the read-back
  kAlarm,            // an alarm's state changed; alarm: the alarm now
};
const char* EventName(EventKind kind);  // "disconnected", ...

struct Event {
  Event() = default;
  Event(EventKind k, double t, std::string words)
      : kind(k), time(t), text(std::move(words)) {}
  EventKind kind = EventKind::kDisconnected;
  double time = 0;
  std::string text;
  AlarmStatus alarm;  // kAlarm only
};

struct DeviceState {
  std::uint64_t seq = 0;  // the last change this state includes
  Reported deviceId, infoWord;
  Output digitalOutputs;
  std::map<int, Output> analogOutputs;  // by channel
  Reported digitalInputs;
  std::map<int, Reported> analogInputs;  // by channel: the last code
  std::map<int, Reported> eeprom;        // by address: read or written
  double lastCalibration = -1;
  Failure lastFailure;
  std::vector<AlarmStatus> alarms;  // in the service's rules' order
};

struct Change {
  enum class Kind {
    kIdentity,        // deviceId, infoWord
    kDigitalOutputs,  // output
    kAnalogOutput,    // index: channel; output
    kDigitalInputs,   // value
    kEeprom,          // index: address; value
    kCalibration,     // at time
    kFailure,         // failure
    kEvent,           // event
  };
  std::uint64_t seq = 0;
  double time = 0;
  Kind kind = Kind::kIdentity;
  int index = 0;
  Reported value;               // kDigitalInputs, kEeprom
  Reported deviceId, infoWord;  // kIdentity
  Output output;                // kDigitalOutputs, kAnalogOutput
  Failure failure;              // kFailure
  Event event;                  // kEvent
};
const char* ChangeName(Change::Kind kind);  // "identity", "digital-outputs"

struct ChangeBlock {
  std::vector<Change> changes;  // in order of seq
  std::uint64_t next = 1;       // the seq to ask for next
  // Changes gone before they were read; then `snapshot` holds the state
  // as it is now, and `changes` follow it.
  std::uint64_t missed = 0;
  std::optional<DeviceState> snapshot;
};

class DeviceModel {
 public:
  // Called for every event, on the service's thread (keep it short).
  using EventHandler = std::function<void(const Event&)>;
  // The changes kept for readers that fall behind: at most `capacity`.
  static constexpr std::size_t kDefaultCapacity = 4096;
  // `alarms`: how many the service evaluates, all unknown until their
  // first readings.
  explicit DeviceModel(std::size_t capacity = kDefaultCapacity,
                       EventHandler onEvent = {}, std::size_t alarms = 0);

  DeviceState Snapshot() const;
  // The changes from seq `from` on, at most `max`; waits up to `wait` for
  // the first one.
  ChangeBlock ReadChanges(std::uint64_t from, std::size_t max,
                          std::chrono::milliseconds wait) const;
  // The seq the next change will have.
  std::uint64_t next() const;

  // The service's side: a command's answer (`value`: the function's
  // result, or for kInfo the device id with `infoWord`) at `time`.
  void Apply(const Command& command, std::int32_t value, double time,
             std::int32_t infoWord = 0);
  void Fail(const std::string& what, Outcome outcome, double time);
  void Inputs(const std::vector<int>& channels,
              const std::vector<std::int32_t>& codes, std::int32_t digital,
              bool digitalSampled, double time);
  void Report(const Event& event);
  // Another device answers: what was commanded was meant for the last one.
  void ForgetCommands(double time);
  void Close();  // wakes the readers for good

 private:
  Change& Add(Change::Kind kind, double time);  // holds mu_
  void Publish();

  const std::size_t capacity_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  DeviceState state_;
  std::deque<Change> changes_;
  bool closed_ = false;
  const EventHandler onEvent_;
};

}  // namespace tavix::service
