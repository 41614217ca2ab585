// One connection to the broker over libmosquitto (MQTT 5): its own network
// thread, the last will, reconnection with backoff, TLS and credentials.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "mqtt/broker.h"
#include "mqtt/message.h"

namespace tavix::mqtt {

struct ClientSettings {
  BrokerAddress broker;
  std::string caFile;  // mqtts:// without it: the system's certificates
  std::string clientId;
  std::optional<Credentials> credentials;
  Message will;  // set again on every connection; no topic: no will
  // Keep the session (subscriptions and the messages queued for them) at
  // the broker while the client is away, under its fixed client id. Such a
  // client speaks MQTT 3.1.1 with clean_session off: libmosquitto sends an
  // MQTT 5 session expiry only with the first connection, not with its
  // reconnections, which would end the session at the next drop.
  bool persistentSession = false;
  int keepaliveSeconds = 30;
  unsigned reconnectMinSeconds = 1;
  unsigned reconnectMaxSeconds = 30;
};

// A connection the broker drops because another client connected with the
// same client id (MQTT 5's "session taken over", or, from a broker that
// does not say so, as Mosquitto 2.0.11 does not, a drop within
// kBriefConnection of connecting twice in a row) is tried again only after
// kTakeoverFirstDelay, twice as long after each further one up to
// kTakeoverMaxDelay: two bridges under one name take turns slowly instead
// of fighting. A connection that lasts kTakeoverMaxDelay starts afresh.
inline constexpr std::chrono::seconds kBriefConnection{3};
inline constexpr std::chrono::seconds kTakeoverFirstDelay{60};
inline constexpr std::chrono::seconds kTakeoverMaxDelay{600};

// The first connection failed; `what()` says why in words.
struct ConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A message from the broker with its MQTT 5 properties.
struct Received {
  std::string topic;
  std::string payload;
  std::string correlation;    // correlation data; empty: none
  std::string responseTopic;  // where the sender wants the answer; empty: none
  bool retained = false;
};

class MqttClient {
 public:
  struct Handlers {
    std::function<void()> connected;  // also after each reconnection
    std::function<void(const std::string& why)> disconnected;
    std::function<void(const Received&)> received;
    std::function<void()> delivered;  // a message was acknowledged
  };

  MqttClient(ClientSettings settings, Handlers handlers);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Connects and starts the network thread, waiting for the broker's
  // answer. Throws ConnectError: unreachable, refused (bad credentials),
  // TLS failure (at once, saying why: a certificate not accepted), or no
  // answer within `timeout`.
  void Connect(std::chrono::milliseconds timeout);

  // Hands a message to the connection. False when libmosquitto refused it
  // outright (too large, out of memory); while the link is down a message
  // it took is sent after the reconnection.
  bool Publish(const Message& m);
  // `othersOnly`: not the messages this client published (MQTT 5's
  // no-local), so that what comes back on the filter is another's.
  void Subscribe(const std::string& filter, bool othersOnly = false);

  // Disconnects cleanly (no last will) and ends the network thread.
  void Disconnect();

  bool connected() const { return connected_; }

 private:
  static void OnConnect(mosquitto*, void* self, int rc, int flags,
                        const mosquitto_property* props);
  static void OnDisconnect(mosquitto*, void* self, int rc,
                           const mosquitto_property* props);
  static void OnPublish(mosquitto*, void* self, int mid, int rc,
                        const mosquitto_property* props);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* msg,
                        const mosquitto_property* props);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  // Why the TLS handshake failed, in words.
  std::string TlsFailure();
  // Why the broker dropped a connection that had lasted `lasted`, having
  // set the delay before the next attempt.
  std::string DropReason(int rc, std::chrono::steady_clock::duration lasted);

  ClientSettings settings_;
  Handlers handlers_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> connected_{false};
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<int> connack_;  // the first connection's reason code
  std::string tlsError_;        // the first TLS failure libmosquitto reported

  // Network thread only.
  std::chrono::steady_clock::time_point connectedAt_{};
  int brokerReason_ = 0;  // of the broker's DISCONNECT, until the drop
  int briefInARow_ = 0;   // connections dropped within kBriefConnection
  std::chrono::seconds takeoverDelay_{0};
};

}  // namespace tavix::mqtt
