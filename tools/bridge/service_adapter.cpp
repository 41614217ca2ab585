/*
 * Runs three threads between a device service and its bridge: one passes on model changes as state
 * and events, one the link status, and one turns recorded samples into readings. Commands go the
 * other way through Submit, and their results return as replies. Start publishes the whole state
 * before it creates the threads. The status thread leaves the reason for an unopened port in
 * `gone_`, under `goneMutex_`, for the sample thread. The service and the bridge are held as plain
 * pointers and must outlive the adapter.
 */
#include "bridge/service_adapter.h"

#include "bridge/input_values.h"
#include "bridge/state.h"
#include "tavix.h"

namespace tavix::bridge {
namespace {

using namespace std::chrono_literals;

double WallSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Fills the fields from which FailureKind later picks its word: a bare code gives "no-reply" or
// "refused", a message without an error gives "offline", and a command that was queued in vain
// carries the outcome's name in `error`.
Reply ReplyOf(const service::Result& r, const std::string& connectionText) {
  switch (r.outcome) {
    case service::Outcome::kOk:
      return Reply{r.value, "", "", r.deviceId, r.infoWord};
    case service::Outcome::kNoReply:
      return Reply{TAVIX_ERR_LINK, "", ""};
    case service::Outcome::kRefused:
      return Reply{TAVIX_ERR_REFUSED, "", ""};
    case service::Outcome::kNotOpen:
      return Reply{
          TAVIX_ERR_LINK,
          "the device is not open" +
              (connectionText.empty() ? "" : " (" + connectionText + ")"),
          ""};
    case service::Outcome::kBusy:
      return Reply{TAVIX_ERR_LINK,
                   "the device's command queue is full: the command was not "
                   "sent",
                   service::OutcomeName(r.outcome)};
    case service::Outcome::kExpired:
      return Reply{TAVIX_ERR_LINK,
                   "the command waited longer than the command timeout for "
                   "the device and was not sent",
                   service::OutcomeName(r.outcome)};
    case service::Outcome::kStopped:
      // Leaves for the return below the switch, which also covers a value outside the enumeration.
      break;
  }
  return Reply{TAVIX_ERR_LINK,
               "the bridge is stopping: the command was not sent",
               service::OutcomeName(service::Outcome::kStopped)};
}

}  // namespace

service::Schedule ServiceAdapter::ScheduleOf(const SamplingPlan& plan) {
  service::Schedule s;
  s.analog = Conversions(plan);
  s.digitalInputs = plan.digitalInputs;
  s.interval = plan.interval;
  return s;
}

ServiceAdapter::ServiceAdapter(service::DeviceService* service,
                               DeviceBridge* bridge, const SamplingPlan& plan)
    : service_(service), bridge_(bridge), plan_(plan) {}

void ServiceAdapter::Start() {
  // The state from the model first: it is in place before the status can
  // say online. Its changes follow from there on.
  const service::DeviceState s = PublishState();
  // Begins right behind the snapshot, so no change is repeated or skipped: after a snapshot
  // numbered 40 the first change asked for is 41. Start may run only once, since assigning to a
  // std::thread that is still joinable ends the program.
  model_ = std::thread(
      [this, s] { FollowModel(s.seq + 1, s.deviceId, s.infoWord); });
  status_ = std::thread([this] { FollowStatus(); });
  samples_ = std::thread([this] { ReadSamples(); });
}

ServiceAdapter::~ServiceAdapter() {
  // Set before the joins, or they would wait for loops that never end. Each loop tests the flag
  // again after a call that is given 200ms. The joinable tests cover an adapter that was never
  // started.
  stop_ = true;
  if (samples_.joinable()) samples_.join();
  if (status_.joinable()) status_.join();
  if (model_.joinable()) model_.join();
}

void ServiceAdapter::Submit(const service::Command& c,
                            std::function<void(const Reply&)> done) {
  // The answer may come after this adapter is gone (a service that stops
  // answers what is still queued): it holds only the service and what it
  // shares.
  service::DeviceService* svc = service_;
  // Stays null for other commands, which is how the answer knows whether there is a count to
  // lower.
  std::shared_ptr<OutputWrites> writes;
  if (c.op == service::Op::kDO) {
    writes = writes_;
    std::lock_guard<std::mutex> lock(writes->mutex);
    // Counted before the service gets the command, so an answer that comes at once cannot lower
    // the count first.
    ++writes->queued;
    writes->value = c.value;
  }
  svc->Submit(c,
              [svc, writes, done = std::move(done)](const service::Result& r) {
                if (writes) {
                  std::lock_guard<std::mutex> lock(writes->mutex);
                  --writes->queued;
                }
                // The lock is released by now, so `done` may submit another output write without
                // blocking on the mutex. The connection text is fetched only for the one outcome
                // that uses it.
                done(ReplyOf(r, r.outcome == service::Outcome::kNotOpen
                                    ? svc->status().connectionText
                                    : std::string()));
              });
}

void ServiceAdapter::SubmitBit(
    int bit, bool on,
    std::function<void(const Reply&, const service::Command&)> done) {
  service::Command c;
  c.op = service::Op::kDO;
  std::int32_t base = 0;
  bool known = true;
  {
    // The lock ends with this block because Submit, called below, takes the same mutex, and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(writes_->mutex);
    // Example: the read-back is 0x01 and a write of 0x05 is queued. Switching bit 1 on must start
    // from 0x05 and write 0x07; starting from the read-back would write 0x03 and undo the queued
    // change of bit 2.
    if (writes_->queued > 0) {
      base = writes_->value;
    } else {
      const service::Reported r =
          service_->model().Snapshot().digitalOutputs.readBack;
      known = r.known();
      base = r.value;
    }
  }
  // A device write sets all outputs together, so without a known base the other bits would be
  // guessed. `done` is called here, before SubmitBit returns.
  if (!known) {
    done(Reply{TAVIX_ERR_LINK,
               "the digital outputs have not been read back from the device "
               "yet: the command was not sent",
               ""},
         c);
    return;
  }
  const std::int32_t mask = 1 << bit;
  // From 0x07, bit 1 off gives 0x05. The 0xFF keeps the eight output bits.
  c.value = on ? (base | mask) : (base & ~mask & 0xFF);
  Submit(c, [c, done = std::move(done)](const Reply& o) { done(o, c); });
}

service::AckOutcome ServiceAdapter::Acknowledge(const std::string& name) {
  return service_->Acknowledge(name, "the bridge");
}

service::DeviceState ServiceAdapter::PublishState() {
  service::DeviceState s = service_->model().Snapshot();
  // The snapshot's number goes along because the model thread may publish a newer change
  // meanwhile; the number shows which of the two is older.
  bridge_->OnState(
      StateMessages(bridge_->topics(), s, WallSeconds(service_->startedWall()),
                    service_->alarmRules()),
      s.seq);
  return s;
}

void ServiceAdapter::FollowModel(std::uint64_t next, service::Reported deviceId,
                                 service::Reported infoWord) {
  const service::DeviceModel& model = service_->model();
  const double start = WallSeconds(service_->startedWall());
  while (!stop_) {
    const service::ChangeBlock b = model.ReadChanges(next, 100, 200ms);
    if (b.snapshot) {
      // Fell behind: the state as it is now stands in for what was missed.
      deviceId = b.snapshot->deviceId;
      infoWord = b.snapshot->infoWord;
      bridge_->OnState(StateMessages(bridge_->topics(), *b.snapshot, start,
                                     service_->alarmRules()),
                       b.snapshot->seq);
    }
    for (const service::Change& c : b.changes) {
      // The identity is updated before the messages are made, so this change and those after it in
      // the block are published with the new one.
      if (c.kind == service::Change::Kind::kIdentity) {
        deviceId = c.deviceId;
        infoWord = c.infoWord;
      }
      ChangeMessages m = MessagesOf(bridge_->topics(), c, deviceId, infoWord,
                                    start, service_->alarmRules());
      if (!m.state.empty()) bridge_->OnState(std::move(m.state), c.seq);
      if (m.event) bridge_->OnEvent(std::move(*m.event));
    }
    next = b.next;
  }
}

void ServiceAdapter::FollowStatus() {
  std::uint64_t generation = 0;
  bool first = true;
  while (!stop_) {
    const service::Status s = service_->WaitForChange(generation, 200ms);
    // The generation starts at 0 here, which may also be the service's current one; without
    // `first` that initial status would never be reported.
    if (!first && s.generation == generation) continue;
    first = false;
    generation = s.generation;
    {
      std::lock_guard<std::mutex> lock(goneMutex_);
      // Text is kept only while the port is gone. A missing reason gets a default, because an
      // empty `gone_` tells the sample thread that the port is not the cause.
      gone_ = s.connection == service::Connection::kGone
                  ? (s.connectionText.empty() ? "the port cannot be opened"
                                              : s.connectionText)
                  : "";
    }
    std::optional<int> id;
    std::optional<int> info;
    // The two are passed on together or not at all, as a negative value means not known.
    if (s.deviceId >= 0 && s.infoWord >= 0) {
      id = s.deviceId;
      info = s.infoWord;
    }
    switch (s.connection) {
      case service::Connection::kUp:
        // The read-back is in the model once the device shows up: it goes
        // out before the status says online.
        PublishState();
        bridge_->OnDevice(true, "", id, info);
        break;
      case service::Connection::kNoReply:
        bridge_->OnDevice(false,
                          s.connectionText.empty()
                              ? "the device does not answer"
                              : s.connectionText,
                          id, info);
        break;
      case service::Connection::kGone:
        bridge_->OnDevice(false,
                          s.connectionText.empty() ? "the port cannot be opened"
                                                   : s.connectionText,
                          id, info);
        break;
      // Nothing is reported in these states, so the bridge keeps the status it was last given.
      case service::Connection::kOpening:
      case service::Connection::kStopped:
        break;
    }
  }
}

void ServiceAdapter::ReadSamples() {
  const service::History& history = service_->history();
  const double start = WallSeconds(service_->startedWall());
  std::uint64_t next = history.next();
  while (!stop_) {
    const service::Block b = history.ReadFrom(next, 1000, 200ms);
    next = b.next;
    if (b.missed > 0) bridge_->OnMissed(b.missed);
    std::string gone;
    {
      std::lock_guard<std::mutex> lock(goneMutex_);
      gone = gone_;
    }
    // A sample's -1 while the port is not open says so.
    auto reply = [&gone](std::int32_t v) {
      // Only a link error takes the text. With it the reading is published as "offline", without
      // it as "no-reply"; other values pass unchanged.
      return Reply{v, v == TAVIX_ERR_LINK ? gone : std::string(), ""};
    };
    for (const service::Sample& s : b.samples) {
      Reading r;
      // Sample times count from the service's start, so its wall clock time is added to get
      // seconds since 1970.
      r.time = start + s.time;
      r.kind = Reading::Kind::kAnalog;
      const std::vector<host::InputReading> inputs =
          SplitSweep(plan_, s.analog);
      // The position in the sweep selects the plan entry, so SplitSweep must return its readings
      // in the plan's order and no more of them than `analog` has.
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        r.channel = plan_.analog[i].channel;
        r.setting = plan_.analog[i].setting;
        r.range = plan_.analog[i].range.value_or(-1);
        r.reply = reply(inputs[i].code);
        r.input = plan_.named.empty() ? nullptr : &plan_.named[i];
        r.value = inputs[i].value;
        bridge_->OnReading(r);
      }
      if (plan_.digitalInputs && s.digital != service::kNotSampled) {
        r.kind = Reading::Kind::kDigital;
        // `r` is reused from the analog loop, so what the last analog input left in it is cleared
        // before the digital reading goes out.
        r.input = nullptr;
        r.value.reset();
        r.channel = 0;
        r.range = -1;
        r.reply = reply(s.digital);
        bridge_->OnReading(r);
      }
    }
  }
}

}  // namespace tavix::bridge
