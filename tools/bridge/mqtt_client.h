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

#include "broker.h"
#include "message.h"

namespace tavix::bridge {

struct ClientSettings {
  BrokerAddress broker;
  std::string caFile;  // mqtts:// without it: the system's certificates
  std::string clientId;
  std::optional<Credentials> credentials;
  Message will;  // set again on every connection
  int keepaliveSeconds = 30;
  unsigned reconnectMinSeconds = 1;
  unsigned reconnectMaxSeconds = 30;
};

// The first connection failed; `what()` says why in words.
struct ConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class MqttClient {
 public:
  struct Handlers {
    std::function<void()> connected;  // also after each reconnection
    std::function<void(const std::string& why)> disconnected;
    std::function<void(const std::string& topic, const std::string& payload,
                       const std::string& correlation, bool retained)>
        message;
    std::function<void()> delivered;  // a message was acknowledged
  };

  MqttClient(ClientSettings settings, Handlers handlers);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Connects and starts the network thread, waiting for the broker's
  // answer. Throws ConnectError: unreachable, refused (bad credentials),
  // TLS failure, or no answer within `timeout`.
  void Connect(std::chrono::milliseconds timeout);

  // Hands a message to the connection. False when libmosquitto refused it
  // outright (too large, out of memory); while the link is down a message
  // it took is sent after the reconnection.
  bool Publish(const Message& m);
  void Subscribe(const std::string& filter);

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

  ClientSettings settings_;
  Handlers handlers_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> connected_{false};
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<int> connack_;  // the first connection's reason code
};

}  // namespace tavix::bridge
