// One device on the broker: its readings queued and published, its commands
// taken from the broker, checked and handed to the device service, its
// status and info kept retained across reconnections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/device_access.h"
#include "bridge/discovery.h"
#include "bridge/loss_of_control.h"
#include "bridge/outbox.h"
#include "bridge/retained.h"
#include "bridge/topics.h"
#include "mqtt/bridge_wire.h"
#include "mqtt/mqtt_client.h"

namespace tavix::bridge {

struct BridgeSettings {
  std::string name;  // the device's name in topics
  std::string port;  // where the device is on this machine, for the info
  std::string host;  // this machine's name, for the info
  mqtt::ClientSettings client;  // clientId and will are filled in by the bridge
  std::size_t queueSize = 10000;
  std::string spoolPath;  // empty: the queue lives in memory only
  DiscoveryPlan plan;
  std::optional<std::string> discoveryPrefix;  // set: Home Assistant discovery
  std::string responsePrefix;  // answers may go under it; empty: none
  std::chrono::milliseconds connectTimeout{10000};
  // Told of the broker's loss and of every output a command drove, with
  // its lease; null: neither sets off a safe state. Outlives the bridge's
  // connection.
  LossOfControl* control = nullptr;
};

// Messages the bridge hands to the connection without waiting for
// acknowledgements; the rest wait in the queue.
inline constexpr std::uint64_t kInFlightWindow = 100;
// Answers to commands wait in a queue of their own (memory only), so that
// no flood of commands can push a reading out; when full the oldest go.
inline constexpr std::size_t kResultQueueSize = 1000;
// Commands refused before they reach the device are answered at most this
// often (a burst of kRefusalBurst, then kRefusalsPerSecond); the rest go
// unanswered, counted in the info's "unanswered".
inline constexpr double kRefusalsPerSecond = 10;
inline constexpr double kRefusalBurst = 20;
// Home Assistant's "online" is answered with the discovery messages at most
// once in this time (they are retained: a newcomer gets them anyway).
inline constexpr std::chrono::seconds kDiscoveryRepublishInterval{5};
// The info is published again for a changed count at most this often.
inline constexpr std::chrono::seconds kCountReportInterval{1};

// A new run id for each start of a device's bridge: 16 hex digits, random,
// so that a reader tells a restart (seq from 1 again) from lost readings.
std::string NewRunId();

class DeviceBridge {
 public:
  using Log = std::function<void(const std::string&)>;

  DeviceBridge(BridgeSettings settings, Log log);
  ~DeviceBridge();
  DeviceBridge(const DeviceBridge&) = delete;
  DeviceBridge& operator=(const DeviceBridge&) = delete;

  // Connects to the broker; throws ConnectError.
  void Start();
  // Where commands go from now on; null: answered as not open. The device
  // must outlive its use here: set null before destroying it.
  void SetDevice(DeviceAccess* device);
  // Publishes what is queued (up to `drain`), marks the device offline and
  // disconnects.
  void Stop(std::chrono::milliseconds drain);

  // From the device service, on its thread.
  void OnReading(const Reading& r);
  // The device's state: open and answering or not (with the reason), and
  // its identification once known.
  void OnDevice(bool up, const std::string& why, std::optional<int> deviceId,
                std::optional<int> infoWord);
  // Samples the service took that were gone before the bridge read them.
  void OnMissed(std::uint64_t count);
  // The device's state topics (retained), as new as the model's change
  // `version`: each topic's latest is published, an older one ignored.
  void OnState(std::vector<mqtt::Message> state, std::uint64_t version);
  // An event of the device's connection, queued as the readings are.
  void OnEvent(mqtt::Message event);

  const Topics& topics() const { return topics_; }
  const std::string& run() const { return run_; }
  std::uint64_t dropped() const;
  std::uint64_t published() const { return acknowledged_; }

 private:
  void Enqueue(mqtt::Message m);
  void Pump();
  void OnConnected();
  // Where a command is answered: its MQTT 5 response topic or the result
  // topic, and the correlation data to give back.
  struct ReplyTo {
    std::string topic;
    std::string correlation;
  };
  void OnMessage(const mqtt::Received& r);
  // Hands the command to the device; answered at `to`.
  void Carry(const Decoded& d, const CommandTopic& topic, const ReplyTo& to);
  // An acknowledgement topic's message, answered at `to`.
  void AcknowledgeAlarm(const Topics::Ack& ack, const std::string& suffix,
                        const nlohmann::json& id, const ReplyTo& to);
  void Answer(const std::string& payload, const ReplyTo& to);
  // Answers a command refused before it reached the device, within the
  // rate of refusals.
  void Refuse(const std::string& payload, const ReplyTo& to);
  void Send(const mqtt::Message& m);  // straight to the connection, counted
  void SendDiscovery();
  // The discovery messages with the identity known now; holds mutex_.
  std::vector<mqtt::Message> Discovery() const;
  mqtt::Message StatusMessage() const;  // holds mutex_
  mqtt::Message InfoMessage() const;    // holds mutex_
  void SendState();                     // status and info, to the retained ones

  BridgeSettings settings_;
  Topics topics_;
  const std::string run_;  // in the info and in every reading
  // The earlier runs whose readings the spool held at the start.
  std::vector<std::string> spooledRuns_;
  Log log_;
  std::mutex deviceMutex_;
  DeviceAccess* device_ = nullptr;
  std::unique_ptr<mqtt::MqttClient> client_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Outbox outbox_;           // readings, status and info
  Outbox results_;          // answers to commands, sent first
  RetainedTable retained_;  // status, info and the state: sent next
  bool stopping_ = false;
  std::uint64_t sent_ = 0;  // handed to the connection
  std::atomic<std::uint64_t> acknowledged_{0};
  std::uint64_t analogSeq_[256] = {};
  std::uint64_t digitalSeq_ = 0;
  // The device's last absence, told by the first good reading of each input
  // after it (index 256: the digital inputs); seconds since 1970 UTC.
  struct Away {
    double start = 0, end = 0;
    std::string reason;
  };
  std::optional<double> lostAt_;
  std::string lostWhy_;
  Away away_;
  std::uint64_t absences_ = 0;
  std::uint64_t absencesTold_[257] = {};
  std::optional<int> deviceId_;
  std::optional<int> infoWord_;
  bool linkUp_ = false;
  bool linkKnown_ = false;  // false until the service first reports
  std::string linkMessage_;
  std::uint64_t missed_ = 0;
  std::uint64_t reportedDropped_ = 0;
  std::uint64_t unanswered_ = 0;  // refusals over the rate
  std::uint64_t reportedUnanswered_ = 0;
  std::chrono::steady_clock::time_point countsReported_{};
  double refusalTokens_ = kRefusalBurst;
  std::chrono::steady_clock::time_point refusalRefill_ =
      std::chrono::steady_clock::now();
  bool refusing_ = false;  // the last refusal went unanswered
  // The last republish for Home Assistant (network thread only).
  std::optional<std::chrono::steady_clock::time_point> discoveryAsked_;
  std::thread pump_;
};

}  // namespace tavix::bridge
