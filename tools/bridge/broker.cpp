/*
 * Turns a broker URL into host, port and TLS flag, and finds the login to go with it, from a file
 * or else from environment variables. The two steps share no state. Both report bad input by
 * throwing, std::invalid_argument for the URL and std::runtime_error for the credentials, so a
 * caller has two types to handle.
 */
#include "broker.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "number.h"

namespace tavix::bridge {

std::string BrokerAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + host +
         (v6 ? "]" : "") + ":" + std::to_string(port);
}

BrokerAddress ParseBrokerUrl(const std::string& url) {
  BrokerAddress a;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    a.tls = true;
  } else {
    throw std::invalid_argument("the broker address '" + url +
                                "' must start with mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Runs before the checks below because their messages quote the URL; this one leaves it out, as
  // it would show the password.
  if (rest.find('@') != std::string::npos) {
    throw std::invalid_argument(
        "the broker address must not hold a user name or password (they "
        "would show in the process list): use --credentials FILE or the "
        "variables " +
        std::string(kUsernameVariable) + " and " + kPasswordVariable);
  }
  if (rest.find('/') != std::string::npos) {
    throw std::invalid_argument("the broker address '" + url +
                                "' has a path; give only mqtt://HOST:PORT");
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      throw std::invalid_argument("the broker address '" + url +
                                  "' has an unclosed '['");
    }
    a.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        throw std::invalid_argument("the broker address '" + url +
                                    "' has text after ']'");
      }
      port = after.substr(1);
    }
  } else {
    const auto colon = rest.rfind(':');
    a.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  // A host that is not empty also means rest is not empty, which rest.back() below needs.
  if (a.host.empty()) {
    throw std::invalid_argument("the broker address '" + url +
                                "' names no host");
  }
  a.port = a.tls ? kMqttsPort : kMqttPort;
  // A trailing colon with no digits comes in here too, instead of quietly getting the default
  // port.
  if (!port.empty() || rest.back() == ':') {
    const auto n = ParseNumber(port);
    if (!n || port.rfind("0x", 0) == 0 || *n < 1 || *n > 65535) {
      throw std::invalid_argument("the broker address '" + url +
                                  "' has a bad port: give 1..65535");
    }
    a.port = static_cast<int>(*n);
  }
  return a;
}

std::optional<Credentials> LoadCredentials(const std::string& file,
                                           const char* (*getenv)(const char*)) {
  Credentials c;
  // A named file settles it: the environment is not consulted, even when the file cannot be used.
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      throw std::runtime_error("cannot read the credentials file " + file +
                               ": " + std::strerror(errno));
    }
    std::getline(in, c.username);
    std::getline(in, c.password);
    // getline drops only the newline, so CRLF line ends would leave a carriage return on both
    // values.
    for (std::string* s : {&c.username, &c.password}) {
      if (!s->empty() && s->back() == '\r') s->pop_back();
    }
    if (c.username.empty()) {
      throw std::runtime_error("the credentials file " + file +
                               " must hold the user name on its first line "
                               "and the password on its second");
    }
    return c;
  }
  const char* user = getenv(kUsernameVariable);
  if (user == nullptr || *user == '\0') {
    // A password without a user name is an error, not a request to connect without a login, which
    // is what nullopt stands for.
    if (getenv(kPasswordVariable) != nullptr) {
      throw std::runtime_error(std::string(kPasswordVariable) + " is set but " +
                               kUsernameVariable + " is not");
    }
    return std::nullopt;
  }
  c.username = user;
  if (const char* pw = getenv(kPasswordVariable)) c.password = pw;
  return c;
}

}  // namespace tavix::bridge
