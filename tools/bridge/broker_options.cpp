/*
 * Checks the broker options against each other and gathers them into client settings, reporting
 * every bad option as std::invalid_argument.
 */
#include "broker_options.h"

#include <cstdlib>
#include <stdexcept>

namespace tavix::bridge {

ClientSettings BrokerClient(const BrokerOptions& o, std::string* warning) {
  ClientSettings c;
  c.broker = ParseBrokerUrl(o.url);
  if (!c.broker.tls && !o.caFile.empty()) {
    throw std::invalid_argument("--ca-file is for mqtts:// brokers");
  }
  c.caFile = o.caFile;
  try {
    c.credentials = LoadCredentials(
        o.credentialsFile,
        [](const char* name) {
          // std::getenv returns char*, so the cast gives the lambda the signature LoadCredentials
          // expects.
          return static_cast<const char*>(std::getenv(name));
        },
        warning);
  } catch (const std::runtime_error& e) {
    throw std::invalid_argument(e.what());
  }
  return c;
}

}  // namespace tavix::bridge
