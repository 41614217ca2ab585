#include "bridge.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "device_service.h"
#include "payload.h"
#include "tavix.h"

namespace tavix::bridge {

using nlohmann::json;

namespace {
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
}  // namespace

std::string NewRunId() {
  std::random_device entropy;
  const std::uint64_t id =
      (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(id));
  return text;
}

DeviceBridge::DeviceBridge(BridgeSettings settings, Log log)
    : settings_(std::move(settings)),
      topics_(settings_.name),
      run_(NewRunId()),
      log_(std::move(log)),
      outbox_(settings_.queueSize, settings_.spoolPath),
      results_(kResultQueueSize, "") {
  if (outbox_.restored() > 0) {
    log_(std::to_string(outbox_.restored()) +
         " messages left from the last run are queued again");
  }
}

DeviceBridge::~DeviceBridge() { Stop(std::chrono::milliseconds(0)); }

void DeviceBridge::SetDevice(DeviceAccess* device) {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  device_ = device;
}

void DeviceBridge::Start() {
  ClientSettings c = settings_.client;
  c.clientId = "tavix-" + settings_.name;
  c.will = Message{topics_.Status(), kOffline, 1, true, {}};
  MqttClient::Handlers h;
  h.connected = [this] { OnConnected(); };
  h.disconnected = [this](const std::string& why) {
    log_("lost the broker (" + why + "); readings are queued until it is back");
    wake_.notify_all();
  };
  h.message = [this](const std::string& topic, const std::string& payload,
                     const std::string& correlation, bool retained) {
    OnMessage(topic, payload, correlation, retained);
  };
  h.delivered = [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++acknowledged_;
    }
    wake_.notify_all();
  };
  client_ = std::make_unique<MqttClient>(std::move(c), std::move(h));
  client_->Connect(settings_.connectTimeout);
  pump_ = std::thread([this] { Pump(); });
}

void DeviceBridge::Stop(std::chrono::milliseconds drain) {
  if (!client_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, drain, [&] {
      return !client_->connected() ||
             (outbox_.empty() && results_.empty() && sent_ == acknowledged_);
    });
    stopping_ = true;
  }
  wake_.notify_all();
  if (pump_.joinable()) pump_.join();
  if (client_->connected()) {
    // A clean disconnect does not trigger the last will: say it ourselves.
    std::uint64_t target = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target = ++sent_;
    }
    if (client_->Publish(Message{topics_.Status(), kOffline, 1, true, {}})) {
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
    spoolError = outbox_.TakeSpoolError();
  }
  wake_.notify_all();
  if (!spoolError.empty()) log_(spoolError + " (kept in memory)");
}

void DeviceBridge::OnReading(const Reading& r) {
  Message m;
  std::uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.kind == Reading::Kind::kAnalog) {
      seq = ++analogSeq_[static_cast<unsigned>(r.channel) & 0xFF];
    } else {
      seq = ++digitalSeq_;
    }
  }
  m.topic = r.kind == Reading::Kind::kAnalog ? topics_.AnalogInput(r.channel)
                                             : topics_.DigitalInputs();
  json payload = ReadingPayload(r, seq);
  payload["run"] = run_;
  m.payload = payload.dump();
  Enqueue(std::move(m));
}

void DeviceBridge::OnDevice(bool up, const std::string& why,
                            std::optional<int> deviceId,
                            std::optional<int> infoWord) {
  bool linkChanged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deviceId) deviceId = deviceId_;
    if (!infoWord) infoWord = infoWord_;
    linkChanged = linkUp_ != up || !linkKnown_;
    linkKnown_ = true;
    if (!linkChanged && linkMessage_ == why && deviceId_ == deviceId &&
        infoWord_ == infoWord) {
      return;
    }
    linkUp_ = up;
    linkMessage_ = why;
    deviceId_ = deviceId;
    infoWord_ = infoWord;
  }
  if (linkChanged) log_(up ? "device open" : "device lost: " + why);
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

Message DeviceBridge::StatusMessage() const {
  return Message{topics_.Status(), linkUp_ ? kOnline : kOffline, 1, true, {}};
}

Message DeviceBridge::InfoMessage() const {
  const char* link = !linkKnown_ ? "opening" : linkUp_ ? "up" : "lost";
  json j{{"name", settings_.name},
         {"host", settings_.host},
         {"run", run_},
         {"port", settings_.port},
         {"link", link},
         {"dropped", outbox_.dropped()},
         {"missed", missed_},
         {"queue_size", outbox_.capacity()},
         {"unanswered", unanswered_}};
  if (deviceId_) j["device_id"] = *deviceId_;
  if (infoWord_) j["info_word"] = *infoWord_;
  if (!linkMessage_.empty()) j["message"] = linkMessage_;
  Message m{topics_.Info(), "", 1, true, {}};
  m.payload = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return m;
}

void DeviceBridge::SendState() {
  if (!client_ || !client_->connected()) return;  // sent on connection
  Message status;
  Message info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status = StatusMessage();
    info = InfoMessage();
    reportedDropped_ = outbox_.dropped();
    reportedUnanswered_ = unanswered_;
    countsReported_ = std::chrono::steady_clock::now();
  }
  Send(status);
  Send(info);
}

void DeviceBridge::OnConnected() {
  log_("connected to " + settings_.client.broker.Text());
  client_->Subscribe(topics_.SetFilter());
  client_->Subscribe(topics_.Cal());
  SendState();
  if (settings_.discoveryPrefix) {
    client_->Subscribe(kHomeAssistantStatus);
    SendDiscovery();
  }
  wake_.notify_all();
}

void DeviceBridge::SendDiscovery() {
  for (const Message& m :
       DiscoveryMessages(topics_, settings_.plan, *settings_.discoveryPrefix)) {
    Send(m);
  }
}

void DeviceBridge::Send(const Message& m) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
                             (!outbox_.empty() || !results_.empty()) &&
                             sent_ - acknowledged_ < kInFlightWindow);
      });
      if (stopping_) return;
      const std::size_t room = kInFlightWindow - (sent_ - acknowledged_);
      batch = results_.Take(room);
      for (Message& m : outbox_.Take(room - batch.size())) {
        batch.push_back(std::move(m));
      }
      sent_ += batch.size();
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
        sent_ -= refused;
      }
      log_(std::to_string(refused) +
           " messages could not be handed to the connection (too large or "
           "out of memory) and are lost");
    }
    if (reportDrops) SendState();
  }
}

void DeviceBridge::Answer(const std::string& payload,
                          const std::string& correlation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.Push(Message{topics_.Result(), payload, 1, false, correlation});
  }
  wake_.notify_all();
}

void DeviceBridge::Refuse(const std::string& payload,
                          const std::string& correlation) {
  bool answer = false;
  bool firstUnanswered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const double passed =
        std::chrono::duration<double>(now - refusalRefill_).count();
    refusalRefill_ = now;
    refusalTokens_ =
        std::min(kRefusalBurst, refusalTokens_ + passed * kRefusalsPerSecond);
    answer = refusalTokens_ >= 1;
    if (answer) {
      refusalTokens_ -= 1;
    } else {
      ++unanswered_;
      firstUnanswered = !refusing_;
    }
    refusing_ = !answer;
  }
  if (answer) {
    Answer(payload, correlation);
  } else if (firstUnanswered) {
    log_("commands that cannot be carried out come faster than " +
         std::to_string(static_cast<int>(kRefusalsPerSecond)) +
         " a second: the rest go unanswered (counted in the info)");
  }
}

void DeviceBridge::OnMessage(const std::string& topic,
                             const std::string& payload,
                             const std::string& correlation, bool retained) {
  if (topic == kHomeAssistantStatus) {
    const auto now = std::chrono::steady_clock::now();
    if (payload == kOnline && settings_.discoveryPrefix &&
        (!discoveryAsked_ ||
         now - *discoveryAsked_ >= kDiscoveryRepublishInterval)) {
      discoveryAsked_ = now;
      SendDiscovery();
    }
    return;
  }
  const Topics::Parsed parsed = topics_.ParseCommand(topic);
  if (!parsed.ours) return;  // only this device's command topics act
  const std::string suffix = topic.substr(topics_.base().size() + 1);
  if (retained) {
    // An empty one is the clearing below coming back: nothing to answer.
    if (payload.empty()) return;
    // A retained command would run again on every reconnection: it is
    // cleared from the broker (an empty retained message) and refused.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.Push(Message{topic, "", 1, true, {}});
    }
    wake_.notify_all();
    json refusal = RejectPayload(suffix, RequestId(payload),
                                 "retained commands are not carried out: "
                                 "publish commands without the retain flag");
    refusal["warning"] = "the retained command was cleared from the broker";
    Refuse(refusal.dump(), correlation);
    return;
  }
  if (!parsed.command) {
    Refuse(RejectPayload(suffix, RequestId(payload), parsed.error).dump(),
           correlation);
    return;
  }
  const Decoded d = DecodeCommand(*parsed.command, payload);
  if (!d.command) {
    Refuse(RejectPayload(suffix, d.id, d.error).dump(), correlation);
    return;
  }
  const service::Command c = *d.command;
  std::lock_guard<std::mutex> lock(deviceMutex_);
  if (device_ == nullptr) {
    const Reply closed{TAVIX_ERR_LINK, "the device is not open", ""};
    Answer(ResultPayload(suffix, d.id, c, closed).dump(), correlation);
    return;
  }
  device_->Submit(c, [this, suffix, id = d.id, correlation, c](const Reply& o) {
    // A full queue is a flood: its answers are limited as refusals are.
    if (o.error == service::OutcomeName(service::Outcome::kBusy)) {
      Refuse(ResultPayload(suffix, id, c, o).dump(), correlation);
    } else {
      Answer(ResultPayload(suffix, id, c, o).dump(), correlation);
    }
  });
}

}  // namespace tavix::bridge
