/*
 * Queues device readings, events and state and publishes them to an MQTT broker from one pump
 * thread. Callbacks such as OnReading() and OnDevice() store messages under mutex_ and signal
 * wake_; Pump() takes them in batches and publishes with the mutex released. The gap between sent_
 * and acknowledged_ is what is in flight: it limits the pump and tells Stop() when everything has
 * arrived. Retained state is marked for sending again on every connection, while readings and
 * events wait in an outbox that can be restored from a spool. Start() creates the client and the
 * pump, and Stop() ends both.
 */
#include "bridge/bridge.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "bridge/payload.h"
#include "host/channels.h"
#include "service/device_service.h"
#include "tavix.h"

namespace tavix::bridge {

using mqtt::ClientSettings;
using mqtt::Message;
using mqtt::MqttClient;
using mqtt::Received;

using nlohmann::json;

// Two draws fill the high and low halves of a 64-bit number, printed as 16 hex digits with leading
// zeros: 0x2a becomes "000000000000002a". The buffer has one more byte for the terminator.
std::string NewRunId() {
  std::random_device entropy;
  const std::uint64_t id =
      (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(id));
  return text;
}

// The other members are built from settings_, not from the moved-from parameter, so settings_ must
// be declared before them in the class.
DeviceBridge::DeviceBridge(BridgeSettings settings, Log log)
    : settings_(std::move(settings)),
      topics_(settings_.name, host::AlarmNames(settings_.plan.channels)),
      run_(NewRunId()),
      log_(std::move(log)),
      outbox_(settings_.queueSize, settings_.spoolPath),
      results_(kResultQueueSize, ""),
      retained_(topics_.Status()) {
  // The log from a broker believes a reading's run only when the info
  // announced it: the spooled readings' runs are announced with ours.
  outbox_.ForEach([this](const Message& m) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object, so
    // such a message is skipped like one that carries no run.
    const auto j = json::parse(m.payload, nullptr, false);
    const auto run = j.is_object() ? j.find(mqtt::wire::kRun) : j.end();
    if (run == j.end() || !run->is_string() || *run == run_) return;
    const std::string text = run->get<std::string>();
    if (std::find(spooledRuns_.begin(), spooledRuns_.end(), text) !=
        spooledRuns_.end()) {
      return;
    }
    spooledRuns_.push_back(text);
    // Past the limit the run found first is forgotten, so the list keeps those met last.
    if (spooledRuns_.size() > mqtt::wire::kSpooledRunsMax) {
      spooledRuns_.erase(spooledRuns_.begin());
    }
  });
  if (outbox_.restored() > 0) {
    log_(std::to_string(outbox_.restored()) +
         " messages left from the last run are queued again");
  }
  // Retained: sent on every connection, again when the device's identity
  // changes them.
  if (settings_.discoveryPrefix) {
    // No lock is needed yet: the client and the pump thread do not exist before Start().
    for (Message& m : Discovery()) retained_.Put(std::move(m));
  }
}

// With no drain time queued messages are not waited for, but a connected client may still take up
// to two seconds to get the offline status acknowledged.
DeviceBridge::~DeviceBridge() { Stop(std::chrono::milliseconds(0)); }

void DeviceBridge::SetDevice(DeviceAccess* device) {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  device_ = device;
}

void DeviceBridge::Start() {
  ClientSettings c = settings_.client;
  c.clientId = "tavix-" + settings_.name;
  c.will = Message{topics_.Status(), mqtt::wire::kOffline, 1, true, {}};
  MqttClient::Handlers h;
  h.connected = [this] {
    if (settings_.control) settings_.control->Broker(true);
    OnConnected();
  };
  h.disconnected = [this](const std::string& why) {
    if (settings_.control) settings_.control->Broker(false);
    log_("lost the broker (" + why + "); readings are queued until it is back");
    wake_.notify_all();
  };
  h.received = [this](const Received& r) { OnMessage(r); };
  h.delivered = [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++acknowledged_;
    }
    wake_.notify_all();
  };
  // client_ must be set before Connect(), because the connected handler subscribes through it. The
  // pump starts last, as it uses client_ too.
  client_ = std::make_unique<MqttClient>(std::move(c), std::move(h));
  client_->Connect(settings_.connectTimeout);
  pump_ = std::thread([this] { Pump(); });
}

// Drains, stops the pump, announces offline and disconnects, in that order. A second call, or one
// without Start(), finds no client and returns.
void DeviceBridge::Stop(std::chrono::milliseconds drain) {
  if (!client_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait ends early once the connection is gone, since nothing more can be acknowledged, or
    // once all queues are empty and every counted message is acknowledged.
    wake_.wait_for(lock, drain, [&] {
      return !client_->connected() ||
             (outbox_.empty() && results_.empty() && !retained_.pending() &&
              sent_ == acknowledged_);
    });
    stopping_ = true;
  }
  wake_.notify_all();
  // The pump must be finished before the offline status goes out, or it could still publish a
  // retained online status after it.
  if (pump_.joinable()) pump_.join();
  if (client_->connected()) {
    // A clean disconnect does not trigger the last will: say it ourselves.
    std::uint64_t target = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Acknowledgements are counted, not matched to messages. If sent_ was 41 and 40 are
      // acknowledged, the target is 42 and two more must arrive.
      target = ++sent_;
    }
    if (client_->Publish(
            Message{topics_.Status(), mqtt::wire::kOffline, 1, true, {}})) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::seconds(2),
                     [&] { return acknowledged_ >= target; });
    }
  }
  client_->Disconnect();
  client_.reset();
}

std::uint64_t DeviceBridge::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.dropped();
}

void DeviceBridge::Enqueue(Message m) {
  std::string spoolError;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.Push(std::move(m));
    // The error is fetched under the lock but logged after its release, so a slow log does not
    // hold up the other threads.
    spoolError = outbox_.TakeSpoolError();
  }
  wake_.notify_all();
  if (!spoolError.empty()) log_(spoolError + " (kept in memory)");
}

// Numbers the reading within its input and, on the first good reading after an absence, attaches
// when and why the device was away. If an input slept through several absences, only the latest is
// told, as away_ holds just one.
void DeviceBridge::OnReading(const Reading& r) {
  Message m;
  std::uint64_t seq = 0;
  std::optional<Away> away;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool analog = r.kind == Reading::Kind::kAnalog;
    // Analog channels use slots 0 to 255; the digital inputs share slot 256.
    const unsigned input =
        analog ? static_cast<unsigned>(r.channel) & 0xFF : 256;
    seq = analog ? ++analogSeq_[input] : ++digitalSeq_;
    // An input's first reading tells no absence before it.
    if (seq == 1) absencesTold_[input] = absences_;
    // A failed reading leaves absencesTold_ alone, so the gap waits for the next good one. With 2
    // told and 3 counted, the good reading carries the gap and sets 3.
    const bool good = r.reply.result >= 0 && r.reply.message.empty();
    if (good && absencesTold_[input] < absences_) {
      away = away_;
      absencesTold_[input] = absences_;
    }
  }
  m.topic = r.kind == Reading::Kind::kAnalog ? topics_.AnalogInput(r.channel)
                                             : topics_.DigitalInputs();
  json payload = ReadingPayload(r, seq);
  payload[mqtt::wire::kRun] = run_;
  if (away) {
    payload[mqtt::wire::kGap] = {{mqtt::wire::kGapStart, away->start},
                                 {mqtt::wire::kGapEnd, away->end},
                                 {mqtt::wire::kGapReason, away->reason}};
  }
  m.payload = payload.dump();
  Enqueue(std::move(m));
}

// Records the link state and publishes it if anything changed. A missing id or info word keeps the
// known value, so a loss report does not erase the device's identity.
void DeviceBridge::OnDevice(bool up, const std::string& why,
                            std::optional<int> deviceId,
                            std::optional<int> infoWord) {
  bool linkChanged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deviceId) deviceId = deviceId_;
    if (!infoWord) infoWord = infoWord_;
    // The first report counts as a change even if it equals the initial linkUp_.
    linkChanged = linkUp_ != up || !linkKnown_;
    linkKnown_ = true;
    if (!linkChanged && linkMessage_ == why && deviceId_ == deviceId &&
        infoWord_ == infoWord) {
      return;
    }
    const bool identified = deviceId_ != deviceId || infoWord_ != infoWord;
    linkUp_ = up;
    linkMessage_ = why;
    deviceId_ = deviceId;
    infoWord_ = infoWord;
    // The device entry names the device: discovery again, as retained.
    if (identified && settings_.discoveryPrefix) {
      for (Message& m : Discovery()) retained_.Put(std::move(m));
    }
    if (linkChanged) {
      const double now =
          std::chrono::duration<double>(
              std::chrono::system_clock::now().time_since_epoch())
              .count();
      // Reached only on a change, so repeated loss reports keep the first time and reason. Lost at
      // 100.0 and back at 130.5 gives an absence from 100.0 to 130.5; a first report of up gives
      // none.
      if (!up) {
        lostAt_ = now;
        lostWhy_ = why;
      } else if (lostAt_) {
        away_ = Away{*lostAt_, now, lostWhy_};
        ++absences_;
        lostAt_.reset();
      }
    }
  }
  if (linkChanged) log_(up ? "device open" : "device lost: " + why);
  // SendState() locks mutex_ itself, so it must be called after the block above has released it.
  SendState();
}

void DeviceBridge::OnMissed(std::uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    missed_ += count;
  }
  log_(std::to_string(count) +
       " samples were gone before the bridge read them");
  SendState();
}

// Reads linkUp_, so the caller must hold mutex_; the same goes for InfoMessage().
Message DeviceBridge::StatusMessage() const {
  return Message{topics_.Status(),
                 linkUp_ ? mqtt::wire::kOnline : mqtt::wire::kOffline,
                 1,
                 true,
                 {}};
}

Message DeviceBridge::InfoMessage() const {
  const char* link = !linkKnown_ ? "opening"
                     : linkUp_   ? "up"
                                 : mqtt::wire::kLinkLost;
  json j{{"name", settings_.name},   {mqtt::wire::kHost, settings_.host},
         {mqtt::wire::kRun, run_},   {"port", settings_.port},
         {mqtt::wire::kLink, link},  {mqtt::wire::kDropped, outbox_.dropped()},
         {"missed", missed_},        {"queue_size", outbox_.capacity()},
         {"unanswered", unanswered_}};
  if (deviceId_) j["device_id"] = *deviceId_;
  if (infoWord_) j["info_word"] = *infoWord_;
  if (!spooledRuns_.empty()) j[mqtt::wire::kSpooledRuns] = spooledRuns_;
  if (!linkMessage_.empty()) j["message"] = linkMessage_;
  Message m{topics_.Info(), "", 1, true, {}};
  // A device message may hold bytes that are not valid UTF-8. They are replaced here, where a
  // plain dump would throw.
  m.payload = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return m;
}

// Stores fresh info and status for the pump, and notes the counts they report so that Pump() can
// tell when these have moved on.
void DeviceBridge::SendState() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retained_.Put(InfoMessage());
    retained_.Put(StatusMessage());
    reportedDropped_ = outbox_.dropped();
    reportedUnanswered_ = unanswered_;
    countsReported_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void DeviceBridge::OnState(std::vector<Message> state, std::uint64_t version) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // All go in under one lock, so the pump cannot take some before the rest are stored.
    for (Message& m : state) retained_.Put(std::move(m), version);
  }
  wake_.notify_all();
}

void DeviceBridge::OnEvent(Message event) { Enqueue(std::move(event)); }

// Runs on every connection, so the subscriptions are made anew each time.
void DeviceBridge::OnConnected() {
  log_("connected to " + settings_.client.broker.Text());
  client_->Subscribe(topics_.SetFilter());
  client_->Subscribe(topics_.GetFilter());
  client_->Subscribe(topics_.Cal());
  if (!topics_.alarms().empty()) client_->Subscribe(topics_.AckFilter());
  // What others write where the bridge alone should, to put it right.
  for (const std::string& own :
       {topics_.StateFilter(), topics_.Status(), topics_.Info()}) {
    client_->Subscribe(own, true);
  }
  {
    // The broker may have lost them.
    std::lock_guard<std::mutex> lock(mutex_);
    retained_.SendAllAgain();
  }
  SendState();
  // The discovery messages are among the retained ones.
  if (settings_.discoveryPrefix) client_->Subscribe(kHomeAssistantStatus);
  wake_.notify_all();
}

// Dereferences discoveryPrefix, so it must be set. Once the threads run, the caller must also hold
// mutex_ for the device's identity.
std::vector<Message> DeviceBridge::Discovery() const {
  return DiscoveryMessages(topics_, settings_.plan, *settings_.discoveryPrefix,
                           {deviceId_, infoWord_});
}

// Copies the messages under the lock and sends them after it, because Send() takes mutex_ itself.
// They go out directly, without waiting for room in the window.
void DeviceBridge::SendDiscovery() {
  std::vector<Message> discovery;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    discovery = Discovery();
  }
  for (const Message& m : discovery) Send(m);
}

void DeviceBridge::Send(const Message& m) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before publishing: the acknowledgement may arrive on another thread before Publish()
    // returns, and acknowledged_ must not pass sent_.
    ++sent_;
  }
  if (!client_->Publish(m)) {
    std::lock_guard<std::mutex> lock(mutex_);
    --sent_;
  }
}

void DeviceBridge::Pump() {
  for (;;) {
    std::vector<Message> batch;
    bool reportDrops = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] {
        return stopping_ || (client_->connected() &&
                             (!outbox_.empty() || !results_.empty() ||
                              retained_.pending()) &&
                             sent_ - acknowledged_ < kInFlightWindow);
      });
      if (stopping_) return;
      // The wait guarantees room for at least one. With a window of 10 and 7 in flight, room is 3;
      // if one result is taken, retained messages may use 2 and the outbox gets what is left.
      const std::size_t room = kInFlightWindow - (sent_ - acknowledged_);
      // Results go first, then retained state, so a long backlog of readings does not delay them.
      batch = results_.Take(room);
      for (Message& m : retained_.Take(room - batch.size())) {
        batch.push_back(std::move(m));
      }
      for (Message& m : outbox_.Take(room - batch.size())) {
        batch.push_back(std::move(m));
      }
      sent_ += batch.size();
      // Changed counts are reported at most once per interval. SendState() records them and queues
      // the new info, which the next round sends.
      reportDrops = (outbox_.dropped() != reportedDropped_ ||
                     unanswered_ != reportedUnanswered_) &&
                    std::chrono::steady_clock::now() - countsReported_ >=
                        kCountReportInterval;
    }
    std::uint64_t refused = 0;
    for (const Message& m : batch) {
      if (!client_->Publish(m)) ++refused;
    }
    if (refused > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused message will not be acknowledged. Left in the count, it would narrow the
        // window for good and keep Stop() waiting for its full drain time.
        sent_ -= refused;
      }
      log_(std::to_string(refused) +
           " messages could not be handed to the connection (too large or "
           "out of memory) and are lost");
    }
    if (reportDrops) SendState();
  }
}

}  // namespace tavix::bridge
