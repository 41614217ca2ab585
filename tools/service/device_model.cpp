#include "service/device_model.h"

#include <algorithm>
#include <utility>

namespace tavix::service {

const char* EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kDisconnected:
      return "disconnected";
    case EventKind::kReconnected:
      return "reconnected";
    case EventKind::kRestored:
      return "restored";
    case EventKind::kIdentityChanged:
      return "identity-changed";
    case EventKind::kSafeState:
      return "safe-state";
    case EventKind::kAlarm:
      return "alarm";
  }
  return "?";
}

const char* ChangeName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kIdentity:
      return "identity";
    case Change::Kind::kDigitalOutputs:
      return "digital-outputs";
    case Change::Kind::kAnalogOutput:
      return "analog-output";
    case Change::Kind::kDigitalInputs:
      return "digital-inputs";
    case Change::Kind::kEeprom:
      return "eeprom";
    case Change::Kind::kCalibration:
      return "calibration";
    case Change::Kind::kFailure:
      return "failure";
    case Change::Kind::kEvent:
      return "event";
  }
  return "?";
}

DeviceModel::DeviceModel(std::size_t capacity, EventHandler onEvent,
                         std::size_t alarms)
    : capacity_(capacity == 0 ? 1 : capacity), onEvent_(std::move(onEvent)) {
  state_.alarms.resize(alarms);
  for (std::size_t i = 0; i < alarms; ++i) state_.alarms[i].index = i;
}

DeviceState DeviceModel::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

// The answer holds for the moment of the call: another thread may add that change before the
// caller uses the number.
std::uint64_t DeviceModel::next() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.seq + 1;
}

ChangeBlock DeviceModel::ReadChanges(std::uint64_t from, std::size_t max,
                                     std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once if change `from` already exists. A timeout is no error: the code below then
  // finds nothing to copy. After Close the wait no longer blocks.
  changed_.wait_for(lock, wait, [&] { return closed_ || state_.seq >= from; });
  ChangeBlock b;
  const std::uint64_t oldest =
      changes_.empty() ? state_.seq + 1 : changes_.front().seq;
  // With 7 to 10 in the ring, `from` 3 gives missed 4 (3 to 6), the state as of 10 and next 11.
  // Numbering starts at 1, so `from` 0 gets a snapshot in every case and is counted as 1.
  if (from < oldest && from <= state_.seq) {
    // Gone from the ring: the state as it is now stands in for them.
    b.missed = oldest - std::max<std::uint64_t>(from, 1);
    b.snapshot = state_;
    b.next = state_.seq + 1;
    return b;
  }
  b.next = std::max(from, oldest);
  // The ring holds consecutive sequence numbers: the first wanted is found
  // by its offset, not by a walk over those already read.
  const std::uint64_t skip =
      std::min<std::uint64_t>(b.next - oldest, changes_.size());
  // With 7 to 10 in the ring, `from` 9 skips 2 and copies 9 and 10. A `from` of 20 is clamped to a
  // skip of 4, the end of the ring, so the block is empty and next stays 20.
  for (auto it = changes_.begin() + static_cast<std::ptrdiff_t>(skip);
       it != changes_.end() && b.changes.size() < max; ++it) {
    b.changes.push_back(*it);
  }
  if (!b.changes.empty()) b.next = b.changes.back().seq + 1;
  return b;
}

// Adds one record for each step of seq, which keeps the ring's numbers consecutive as ReadChanges
// needs. The caller fills in the rest through the reference before it unlocks mu_, so no reader
// sees a half-filled record.
Change& DeviceModel::Add(Change::Kind kind, double time) {
  if (changes_.size() >= capacity_) changes_.pop_front();
  Change c;
  c.seq = ++state_.seq;
  c.time = time;
  c.kind = kind;
  changes_.push_back(std::move(c));
  return changes_.back();
}

void DeviceModel::Publish() { changed_.notify_all(); }

void DeviceModel::Apply(const Command& c, std::int32_t value, double time,
                        std::int32_t infoWord) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Reported now{value, time};
    // The map gains an entry when a channel is first used, so it lists just the channels that were
    // read or written.
    auto analog = [&](int channel) -> Output& {
      return state_.analogOutputs[channel];
    };
    auto outputChanged = [&](Change::Kind kind, int index, const Output& o) {
      Change& ch = Add(kind, time);
      ch.index = index;
      ch.output = o;
    };
    switch (c.op) {
      case Op::kInfo: {
        state_.deviceId = now;
        state_.infoWord = {infoWord, time};
        Change& ch = Add(Change::Kind::kIdentity, time);
        ch.deviceId = state_.deviceId;
        ch.infoWord = state_.infoWord;
        break;
      }
      case Op::kAD:
        state_.analogInputs[c.channel] = now;
        // Leaves without Publish too: seq has not moved, so a waiting reader would have nothing to
        // fetch.
        return;  // the history carries the readings
      case Op::kCAL:
        state_.lastCalibration = time;
        Add(Change::Kind::kCalibration, time);
        break;
      case Op::kDA: {
        Output& o = analog(c.channel);
        o.commanded = o.readBack = {c.value, time};
        o.setting = c.setting;
        outputChanged(Change::Kind::kAnalogOutput, c.channel, o);
        break;
      }
      case Op::kDAData: {
        Output& o = analog(c.channel);
        // The value is only parked here; readBack and commanded keep theirs until kDAUpdate.
        o.loaded = {c.value, time};
        o.setting = c.setting;
        outputChanged(Change::Kind::kAnalogOutput, c.channel, o);
        break;
      }
      case Op::kDAUpdate:
        // One record for each loaded channel: with 0 and 2 loaded, two records. Clearing `loaded`
        // keeps the next update from applying the same value again.
        for (auto& [channel, o] : state_.analogOutputs) {
          if (!o.loaded.known()) continue;
          o.commanded = o.readBack = {o.loaded.value, time};
          o.loaded = {};
          outputChanged(Change::Kind::kAnalogOutput, channel, o);
        }
        break;
      case Op::kRDA: {
        Output& o = analog(c.channel);
        o.readBack = now;
        outputChanged(Change::Kind::kAnalogOutput, c.channel, o);
        break;
      }
      case Op::kDI: {
        // Worked out before the assignment below overwrites the old value. An equal reading still
        // refreshes the time, but adds no record.
        const bool differs = !state_.digitalInputs.known() ||
                             state_.digitalInputs.value != value;
        state_.digitalInputs = now;
        if (!differs) return;
        Add(Change::Kind::kDigitalInputs, time).value = now;
        break;
      }
      case Op::kDO: {
        Output& o = state_.digitalOutputs;
        // Keeps the low eight bits: a command of 0x1A5 is stored as 0xA5.
        o.commanded = o.readBack = {c.value & 0xFF, time};
        outputChanged(Change::Kind::kDigitalOutputs, 0, o);
        break;
      }
      case Op::kRDO:
        state_.digitalOutputs.readBack = now;
        outputChanged(Change::Kind::kDigitalOutputs, 0, state_.digitalOutputs);
        break;
      case Op::kEepRead:
      case Op::kEepWrite: {
        const Reported word{c.op == Op::kEepRead ? value : c.value, time};
        state_.eeprom[c.address] = word;
        Change& ch = Add(Change::Kind::kEeprom, time);
        ch.index = c.address;
        ch.value = word;
        break;
      }
    }
  }
  Publish();
}

void DeviceModel::Fail(const std::string& what, Outcome outcome, double time) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.lastFailure = {what, outcome, time};
    Add(Change::Kind::kFailure, time).failure = state_.lastFailure;
  }
  Publish();
}

void DeviceModel::Inputs(const std::vector<int>& channels,
                         const std::vector<std::int32_t>& codes,
                         std::int32_t digital, bool digitalSampled,
                         double time) {
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < channels.size() && i < codes.size(); ++i) {
      // A negative code is a failed reading: the channel keeps its last good value with its older
      // time.
      if (codes[i] >= 0) state_.analogInputs[channels[i]] = {codes[i], time};
    }
    if (digitalSampled && digital >= 0) {
      added = !state_.digitalInputs.known() ||
              state_.digitalInputs.value != digital;
      state_.digitalInputs = {digital, time};
      if (added) {
        Add(Change::Kind::kDigitalInputs, time).value = state_.digitalInputs;
      }
    }
  }
  if (added) Publish();
}

void DeviceModel::Report(const Event& event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (event.kind == EventKind::kAlarm) {
      if (state_.alarms.size() <= event.alarm.index) {
        state_.alarms.resize(event.alarm.index + 1);
      }
      state_.alarms[event.alarm.index] = event.alarm;
    }
    Add(Change::Kind::kEvent, event.time).event = event;
  }
  Publish();
  if (onEvent_) onEvent_(event);
}

// Clears commanded and loaded values but keeps the read-backs. Outputs with nothing commanded are
// passed over when differences are looked for, so old values are not written to the new device.
void DeviceModel::ForgetCommands(double time) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Output& d = state_.digitalOutputs;
    if (d.commanded.known()) {
      d.commanded = {};
      Add(Change::Kind::kDigitalOutputs, time).output = d;
    }
    for (auto& [channel, o] : state_.analogOutputs) {
      if (!o.commanded.known() && !o.loaded.known()) continue;
      o.commanded = o.loaded = {};
      Change& c = Add(Change::Kind::kAnalogOutput, time);
      c.index = channel;
      c.output = o;
    }
  }
  Publish();
}

void DeviceModel::Close() {
  {
    // Set under the lock so that a reader between its test and its sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  Publish();
}

}  // namespace tavix::service
