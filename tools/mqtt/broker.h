// Where the broker is and who the bridge is to it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace tavix::mqtt {

struct BrokerAddress {
  std::string host;
  int port = 0;
  bool tls = false;
  std::string Text() const;  // "mqtt://host:port"
};

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; an IPv6 address in brackets.
// Throws std::invalid_argument saying what is wrong. A user name or password
// in the address is refused: it would show in the process list.
BrokerAddress ParseBrokerUrl(const std::string& url);

struct Credentials {
  std::string username;
  std::string password;
};

// Names of the environment variables that carry the credentials.
inline constexpr const char* kUsernameVariable = "TAVIX_MQTT_USERNAME";
inline constexpr const char* kPasswordVariable = "TAVIX_MQTT_PASSWORD";

// A credentials file holds two short lines: anything larger is refused.
inline constexpr std::size_t kCredentialsFileMaxBytes = 4096;

// The credentials from `file` (first line the user name, second the
// password) when it is given, else from the environment; nothing when
// neither names a user. The file must be a regular file of at most
// kCredentialsFileMaxBytes; one that every user may read is used, with a
// `warning`. Throws std::runtime_error saying what is wrong, never showing
// the password.
std::optional<Credentials> LoadCredentials(const std::string& file,
                                           const char* (*getenv)(const char*),
                                           std::string* warning = nullptr);

}  // namespace tavix::mqtt
