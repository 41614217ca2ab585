/*
 * Runs one broker connection over a libmosquitto handle, whose own thread does the network work
 * and reports back through static callbacks that find their object by the `self` pointer. Connect
 * blocks on answered_ until OnConnect stores the first answer or OnLog stores a TLS error, both
 * guarded by mutex_. On a later drop, OnLog may first note the broker's reason code; OnDisconnect
 * then combines it with the connection's age, and DropReason words the cause and sets the delay
 * before the library's next attempt.
 */
#include "mqtt/mqtt_client.h"

#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavix::mqtt {
namespace {

// The library must be initialised before any handle is made; call_once keeps this to one call even
// when several threads construct clients at the same time.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// MOSQ_ERR_ERRNO means the cause is in errno, so call this before anything else can overwrite it.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// How libmosquitto logs the broker's DISCONNECT, its reason code after it.
constexpr const char* kDisconnectLogText = "Received DISCONNECT (";

// %g drops trailing zeros: 1500 ms gives "1.5 s" and 10000 ms gives "10 s".
std::string Seconds(std::chrono::milliseconds t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(t.count()) / 1000);
  return buf;
}

// Properties carrying the correlation data of a result.
struct Properties {
  mosquitto_property* list = nullptr;
  // Frees the list on every way out of Publish; with no property added it is still null and there
  // is nothing to free.
  ~Properties() { mosquitto_property_free_all(&list); }
};

}  // namespace

MqttClient::MqttClient(ClientSettings settings, Handlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {
  InitLibrary();
  // The second argument is clean_session, hence the negation. `this` comes back as `self` in the
  // callbacks, so the object must stay at its address.
  mosq_ = mosquitto_new(settings_.clientId.c_str(),
                        !settings_.persistentSession, this);
  if (mosq_ == nullptr) throw ConnectError("cannot create an MQTT client");
  mosquitto_int_option(
      mosq_, MOSQ_OPT_PROTOCOL_VERSION,
      settings_.persistentSession ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
  // Turns off Nagle's algorithm, so small messages are not held back to be sent together.
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_v5_callback_set(mosq_, &MqttClient::OnConnect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttClient::OnDisconnect);
  mosquitto_publish_v5_callback_set(mosq_, &MqttClient::OnPublish);
  mosquitto_message_v5_callback_set(mosq_, &MqttClient::OnMessage);
  mosquitto_log_callback_set(mosq_, &MqttClient::OnLog);
  // The last argument turns on growing delays: with the defaults they rise from 1 s to at most 30
  // s.
  mosquitto_reconnect_delay_set(mosq_, settings_.reconnectMinSeconds,
                                settings_.reconnectMaxSeconds, true);
}

MqttClient::~MqttClient() {
  // The network thread has to end first, because its callbacks use both the handle and this
  // object.
  Disconnect();
  mosquitto_destroy(mosq_);
}

void MqttClient::Connect(std::chrono::milliseconds timeout) {
  const Message& w = settings_.will;
  // The will travels in the CONNECT packet, so it must be set before connecting. An empty topic
  // counts as success and leaves the handle without one.
  int rc = w.topic.empty()
               ? MOSQ_ERR_SUCCESS
               : mosquitto_will_set_v5(
                     mosq_, w.topic.c_str(), static_cast<int>(w.payload.size()),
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
  // Keeps ErrorText from reporting an errno left over from an earlier call.
  errno = 0;
  // Success here means only that the attempt has begun; the broker's answer is handled by the
  // thread started below.
  rc = mosquitto_connect_async(mosq_, settings_.broker.host.c_str(),
                               settings_.broker.port,
                               settings_.keepaliveSeconds);
  if (rc == MOSQ_ERR_TLS) throw ConnectError(TlsFailure());
  if (rc != MOSQ_ERR_SUCCESS) {
    throw ConnectError("cannot reach the broker at " + where + ": " +
                       ErrorText(rc));
  }
  rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) {
    throw ConnectError("cannot start the MQTT thread: " + ErrorText(rc));
  }
  // From here on each failure path must call Disconnect, which does nothing while this is false.
  started_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so an answer that came before the lock was
  // taken is not missed.
  if (!answered_.wait_for(lock, timeout, [&] {
        return connack_.has_value() || !tlsError_.empty();
      })) {
    // Disconnect waits for the network thread, whose callbacks lock mutex_; holding it here could
    // deadlock.
    lock.unlock();
    Disconnect();
    throw ConnectError(
        "no answer from the broker at " + where + " within " +
        Seconds(timeout) +
        " (is it running and reachable, and is the address right" +
        (settings_.broker.tls ? ", and does it speak TLS there?)" : "?)"));
  }
  // The wait ended without a CONNACK, so tlsError_ is what ended it. TlsFailure locks mutex_
  // itself, another reason to unlock first.
  if (!connack_) {
    lock.unlock();
    Disconnect();
    throw ConnectError(TlsFailure());
  }
  const int reason = *connack_;
  lock.unlock();
  // Disconnecting also stops the library from retrying a refused connection. The two protocol
  // versions number refusals differently, hence the two text functions: a bad user name or
  // password is 4 in MQTT 3.1.1 and 134 in MQTT 5.
  if (reason != 0) {
    Disconnect();
    throw ConnectError("the broker at " + where + " refused the connection: " +
                       (settings_.persistentSession
                            ? mosquitto_connack_string(reason)
                            : mosquitto_reason_string(reason)));
  }
}

std::string MqttClient::TlsFailure() {
  std::string tls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tls = tlsError_.empty() ? "no reason given" : tlsError_;
  }
  const std::string where = settings_.broker.Text();
  // This is OpenSSL's wording for a rejected certificate. Only then does advice about the
  // authority and host name apply; other handshake errors get the general question below.
  if (tls.find("certificate verify failed") != std::string::npos) {
    return "the broker at " + where +
           " showed a certificate that does not verify (" + tls +
           "): it must be signed by " +
           (settings_.caFile.empty()
                ? std::string("one of the system's certificate authorities")
                : "the certificate authority in " + settings_.caFile) +
           " and name the host " + settings_.broker.host;
  }
  return "the TLS handshake with the broker at " + where + " failed (" + tls +
         "): does it speak TLS there?";
}

bool MqttClient::Publish(const Message& m) {
  Properties props;
  if (!m.correlation.empty()) {
    mosquitto_property_add_binary(&props.list, MQTT_PROP_CORRELATION_DATA,
                                  m.correlation.data(),
                                  static_cast<uint16_t>(m.correlation.size()));
  }
  // No message id is asked for, since OnPublish does not match acknowledgements to messages.
  const int rc = mosquitto_publish_v5(
      mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
      m.payload.data(), m.qos, m.retain, props.list);
  // NO_CONN: the connection just dropped; the message is queued for the
  // reconnection all the same.
  return rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
}

// Both options exist only in MQTT 5, so in a persistent session `othersOnly` has no effect and the
// client's own messages can come back. Without a persistent session the broker forgets the filter
// at a drop, so subscribe again from the `connected` handler.
void MqttClient::Subscribe(const std::string& filter, bool othersOnly) {
  // Without retain-as-published a broker clears the retain flag of a message
  // it forwards live, and a retained command would pass for a fresh one.
  int options =
      settings_.persistentSession ? 0 : MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
  if (othersOnly && !settings_.persistentSession) {
    options |= MQTT_SUB_OPT_NO_LOCAL;
  }
  mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1, options, nullptr);
}

// Clearing started_ first makes a repeated call harmless, as when the destructor follows a failed
// Connect. The order below matters: loop_stop without force waits for the thread, which ends only
// once a disconnect was requested.
void MqttClient::Disconnect() {
  if (!started_) return;
  started_ = false;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  connected_ = false;
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc, int,
                           const mosquitto_property*) {
  auto* c = static_cast<MqttClient*>(self);
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(c->mutex_);
    // Only the first answer is kept, for Connect to read; reconnections leave it alone.
    first = !c->connack_.has_value();
    if (first) c->connack_ = rc;
  }
  c->answered_.notify_all();
  if (rc != 0) {
    // A first refusal is reported by the exception from Connect, so the handler hears only of
    // later ones.
    if (!first && c->handlers_.disconnected) {
      c->handlers_.disconnected(std::string("the broker refused the "
                                            "reconnection: ") +
                                mosquitto_reason_string(rc));
    }
    return;
  }
  // Set before the handler runs, which may happen before Connect has returned on the caller's
  // thread.
  c->connectedAt_ = std::chrono::steady_clock::now();
  c->connected_ = true;
  if (c->handlers_.connected) c->handlers_.connected();
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc,
                              const mosquitto_property*) {
  auto* c = static_cast<MqttClient*>(self);
  // The exchange yields the old state, so a failed attempt that never got connected is not
  // reported as a drop. A reason of 0 is a disconnect this client asked for and stays silent too.
  const bool was = c->connected_.exchange(false);
  // The broker's own code says more than the library's rc. It is cleared below so that the next
  // drop does not inherit it.
  const int reason = c->brokerReason_ != 0 ? c->brokerReason_ : rc;
  c->brokerReason_ = 0;
  if (was && reason != 0) {
    const std::string why = c->DropReason(
        reason, std::chrono::steady_clock::now() - c->connectedAt_);
    if (c->handlers_.disconnected) c->handlers_.disconnected(why);
  }
}

std::string MqttClient::DropReason(int rc,
                                   std::chrono::steady_clock::duration lasted) {
  const bool takenOver = rc == MQTT_RC_SESSION_TAKEN_OVER;
  if (lasted >= kTakeoverMaxDelay) {
    takeoverDelay_ = std::chrono::seconds(0);
    briefInARow_ = 0;
  }
  // One brief connection is also a broker that restarts: two in a row are
  // not.
  briefInARow_ = lasted < kBriefConnection ? briefInARow_ + 1 : 0;
  // An ordinary drop returns to the normal backoff but leaves takeoverDelay_ as it is, so a later
  // takeover goes on doubling from there unless a connection has lasted 600 s in between.
  if (!takenOver && briefInARow_ < 2) {
    mosquitto_reconnect_delay_set(mosq_, settings_.reconnectMinSeconds,
                                  settings_.reconnectMaxSeconds, true);
    // A reason code from the broker's DISCONNECT, else libmosquitto's.
    return rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_strerror(rc);
  }
  // Successive delays are 60, 120, 240, 480 and then 600 s, as 960 is capped.
  takeoverDelay_ = takeoverDelay_.count() == 0
                       ? kTakeoverFirstDelay
                       : std::min(2 * takeoverDelay_, kTakeoverMaxDelay);
  const auto delay = static_cast<unsigned>(takeoverDelay_.count());
  // Equal limits without backoff give a fixed delay.
  mosquitto_reconnect_delay_set(mosq_, delay, delay, false);
  const std::string again =
      "; connecting again in " + std::to_string(delay) + " s";
  if (takenOver) {
    return "another client connected with the client id " + settings_.clientId +
           " and the broker handed it this connection (session taken over): "
           "is a second bridge running under this name?" +
           again;
  }
  return "the broker dropped the connection right after accepting it, " +
         std::to_string(briefInARow_) +
         " times in a row, as it does when another client connects with the "
         "same client id " +
         settings_.clientId + ": is a second bridge running under this name?" +
         again;
}

// Message id and reason code are not passed on, so the handler can count acknowledgements but not
// tell which message one belongs to.
void MqttClient::OnPublish(mosquitto*, void* self, int, int,
                           const mosquitto_property*) {
  auto* c = static_cast<MqttClient*>(self);
  if (c->handlers_.delivered) c->handlers_.delivered();
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (text == nullptr) return;
  auto* c = static_cast<MqttClient*>(self);
  // libmosquitto passes the reason code of the broker's DISCONNECT on only
  // in its log, and says why a TLS handshake failed only there too.
  if (const char* d = std::strstr(text, kDisconnectLogText)) {
    // atoi stops at the closing bracket: "Received DISCONNECT (142)" gives 142, the code for a
    // session taken over.
    c->brokerReason_ = std::atoi(d + std::strlen(kDisconnectLogText));
    return;
  }
  if ((level & MOSQ_LOG_ERR) == 0 ||
      std::strstr(text, "OpenSSL Error") == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(c->mutex_);
    // The first error is kept; later log lines and retries must not replace it while Connect is
    // reading the cause.
    if (!c->tlsError_.empty()) return;
    c->tlsError_ = text;
  }
  c->answered_.notify_all();
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* msg,
                           const mosquitto_property* props) {
  auto* c = static_cast<MqttClient*>(self);
  if (!c->handlers_.received) return;
  // The library frees `msg` after the callback, so everything is copied. The handler gets a
  // reference to this local and must copy what it keeps.
  Received r;
  r.topic = msg->topic;
  r.payload.assign(static_cast<const char*>(msg->payload),
                   static_cast<std::size_t>(msg->payloadlen));
  r.retained = msg->retain;
  void* data = nullptr;
  uint16_t len = 0;
  // The read functions return allocated copies that must be freed here, or null when the property
  // is absent, which leaves the field empty.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data,
                                     &len, false) != nullptr) {
    r.correlation.assign(static_cast<const char*>(data), len);
    std::free(data);
  }
  char* text = nullptr;
  if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &text,
                                     false) != nullptr) {
    r.responseTopic = text;
    std::free(text);
  }
  c->handlers_.received(r);
}

}  // namespace tavix::mqtt
