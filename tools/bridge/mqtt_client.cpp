/*
 * Wraps a libmosquitto client whose network thread runs the static callbacks, which find their
 * object through the user pointer and pass events on to the handlers. Connect() sets the will,
 * credentials and TLS, starts the thread and blocks until OnConnect stores the broker's first
 * answer in connack_. Later losses and reconnections reach the owner only through the handlers,
 * which therefore run on the network thread. Disconnect() ends that thread and must precede the
 * client's destruction.
 */
#include "mqtt_client.h"

#include <mqtt_protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavix::bridge {
namespace {

// The library's global setup must not run twice at once, even if several clients are constructed
// on different threads.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// MOSQ_ERR_ERRNO means the cause is in errno, so call this before anything else can overwrite it.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// %g drops trailing zeros: 1500 ms reads "1.5 s" and 10000 ms reads "10 s".
std::string Seconds(std::chrono::milliseconds t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(t.count()) / 1000);
  return buf;
}

// Properties carrying the correlation data of a result.
struct Properties {
  // Null stands for no properties, both when publishing and when freeing. The library copies the
  // list on publish, so it is freed here on every path.
  mosquitto_property* list = nullptr;
  ~Properties() { mosquitto_property_free_all(&list); }
};

}  // namespace

MqttClient::MqttClient(ClientSettings settings, Handlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {
  InitLibrary();
  // `this` comes back as `self` in each callback, so the object has to stay at its address. The
  // true asks for a clean session.
  mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  if (mosq_ == nullptr) throw ConnectError("cannot create an MQTT client");
  // Correlation data and the v5 reason codes exist only in MQTT 5; the version has to be chosen
  // before connecting.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_v5_callback_set(mosq_, &MqttClient::OnConnect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttClient::OnDisconnect);
  mosquitto_publish_v5_callback_set(mosq_, &MqttClient::OnPublish);
  mosquitto_message_v5_callback_set(mosq_, &MqttClient::OnMessage);
  // The final true makes the delay grow exponentially from the minimum up to the maximum, instead
  // of linearly.
  mosquitto_reconnect_delay_set(mosq_, settings_.reconnectMinSeconds,
                                settings_.reconnectMaxSeconds, true);
}

// The network thread has to be gone before mosq_ is freed, as it uses both mosq_ and this object.
MqttClient::~MqttClient() {
  Disconnect();
  mosquitto_destroy(mosq_);
}

void MqttClient::Connect(std::chrono::milliseconds timeout) {
  const Message& w = settings_.will;
  // The will travels in the CONNECT packet, so it must be set before connecting; the library keeps
  // it for reconnections.
  int rc = mosquitto_will_set_v5(mosq_, w.topic.c_str(),
                                 static_cast<int>(w.payload.size()),
                                 w.payload.data(), w.qos, w.retain, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    throw ConnectError("cannot set the last will: " + ErrorText(rc));
  }
  if (settings_.credentials) {
    rc = mosquitto_username_pw_set(mosq_,
                                   settings_.credentials->username.c_str(),
                                   settings_.credentials->password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
      throw ConnectError("cannot use the credentials: " + ErrorText(rc));
    }
  }
  const std::string where = settings_.broker.Text();
  if (settings_.broker.tls) {
    if (settings_.caFile.empty()) {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr, nullptr,
                             nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      throw ConnectError("cannot set up TLS with the CA file " +
                         settings_.caFile + ": " + ErrorText(rc));
    }
  }
  // Cleared so that ErrorText() cannot report a stale error from an earlier call.
  errno = 0;
  // Success here only means the attempt has begun; the broker's verdict arrives in OnConnect once
  // the thread runs.
  rc = mosquitto_connect_async(mosq_, settings_.broker.host.c_str(),
                               settings_.broker.port,
                               settings_.keepaliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    throw ConnectError("cannot reach the broker at " + where + ": " +
                       ErrorText(rc));
  }
  rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) {
    throw ConnectError("cannot start the MQTT thread: " + ErrorText(rc));
  }
  // From here on a failure must go through Disconnect(), which does nothing while this is false.
  started_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers an answer that came before the wait began.
  if (!answered_.wait_for(lock, timeout,
                          [&] { return connack_.has_value(); })) {
    // Disconnect() joins the network thread, which may be waiting for this mutex in OnConnect;
    // holding it here would deadlock.
    lock.unlock();
    Disconnect();
    throw ConnectError(
        "no answer from the broker at " + where + " within " +
        Seconds(timeout) +
        " (is it running and reachable, and is the address right" +
        (settings_.broker.tls ? ", and does it speak TLS there?)" : "?)"));
  }
  const int reason = *connack_;
  lock.unlock();
  // Without the Disconnect() the network thread would go on retrying after the exception.
  if (reason != 0) {
    Disconnect();
    throw ConnectError("the broker at " + where + " refused the connection: " +
                       mosquitto_reason_string(reason));
  }
}

bool MqttClient::Publish(const Message& m) {
  Properties props;
  if (!m.correlation.empty()) {
    mosquitto_property_add_binary(&props.list, MQTT_PROP_CORRELATION_DATA,
                                  m.correlation.data(),
                                  static_cast<uint16_t>(m.correlation.size()));
  }
  const int rc = mosquitto_publish_v5(
      mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
      m.payload.data(), m.qos, m.retain, props.list);
  // NO_CONN: the connection just dropped; the message is queued for the
  // reconnection all the same.
  return rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
}

void MqttClient::Subscribe(const std::string& filter) {
  // QoS 1 is the most the broker will deliver with. The session ends with its connection, so the
  // owner has to subscribe again after each reconnection, for which the connected handler is the
  // place.
  mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1, 0, nullptr);
}

void MqttClient::Disconnect() {
  if (!started_) return;
  started_ = false;
  mosquitto_disconnect(mosq_);
  // Without force, this waits for the thread to end by itself, which it does only because
  // mosquitto_disconnect() came first.
  mosquitto_loop_stop(mosq_, false);
  connected_ = false;
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc, int,
                           const mosquitto_property*) {
  auto* c = static_cast<MqttClient*>(self);
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(c->mutex_);
    // Only the first answer is kept, so what Connect() reads is not changed by later
    // reconnections.
    first = !c->connack_.has_value();
    if (first) c->connack_ = rc;
  }
  c->answered_.notify_all();
  if (rc != 0) {
    // A refused first connection is reported by the exception from Connect(), not by the handler.
    if (!first && c->handlers_.disconnected) {
      c->handlers_.disconnected(std::string("the broker refused the "
                                            "reconnection: ") +
                                mosquitto_reason_string(rc));
    }
    return;
  }
  // Set before the handler runs, so that connected() is already true inside it.
  c->connected_ = true;
  if (c->handlers_.connected) c->handlers_.connected();
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc,
                              const mosquitto_property*) {
  auto* c = static_cast<MqttClient*>(self);
  // The exchange reports each loss once: a further call finds false and stays silent. An rc of 0
  // is a disconnection the client asked for.
  const bool was = c->connected_.exchange(false);
  if (was && rc != 0 && c->handlers_.disconnected) {
    c->handlers_.disconnected(mosquitto_strerror(rc));
  }
}

void MqttClient::OnPublish(mosquitto*, void* self, int, int,
                           const mosquitto_property*) {
  auto* c = static_cast<MqttClient*>(self);
  if (c->handlers_.delivered) c->handlers_.delivered();
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* msg,
                           const mosquitto_property* props) {
  auto* c = static_cast<MqttClient*>(self);
  if (!c->handlers_.message) return;
  std::string correlation;
  void* data = nullptr;
  uint16_t len = 0;
  // Null when the message has no correlation data, which leaves the string empty. Otherwise `data`
  // is an allocated copy that the caller must free.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data,
                                     &len, false) != nullptr) {
    correlation.assign(static_cast<const char*>(data), len);
    std::free(data);
  }
  // The payload is copied by its length, since it may hold zero bytes, and because the library
  // frees the message after the callback.
  c->handlers_.message(msg->topic,
                       std::string(static_cast<const char*>(msg->payload),
                                   static_cast<std::size_t>(msg->payloadlen)),
                       correlation, msg->retain);
}

}  // namespace tavix::bridge
