/*
 * Turns the broker options of a command line into the settings an MqttClient is built from. CLI11
 * writes the parsed values through the pointer given to AddBrokerOptions, so the BrokerOptions
 * must outlive the parse and BrokerClient may run only after it.
 */
#include "mqtt/broker_options.h"

#include <cstdlib>
#include <stdexcept>

namespace tavix::mqtt {

CLI::Option* AddBrokerOptions(CLI::App* cmd, BrokerOptions* o,
                              const std::string& brokerHelp) {
  CLI::Option* broker = cmd->add_option(
      "--broker", o->url,
      brokerHelp + ": mqtt://HOST[:PORT] or mqtts://HOST[:PORT] for TLS");
  cmd->add_option("--ca-file", o->caFile,
                  "with mqtts://: the broker's certificate authority "
                  "(default: the system's)")
      ->check(CLI::ExistingFile);
  cmd->add_option("--credentials", o->credentialsFile,
                  std::string("file with the broker's user name on its first "
                              "line and the password on its second (else ") +
                      kUsernameVariable + " and " + kPasswordVariable + ")");
  return broker;
}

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
          // The cast makes the lambda return const char*, which its conversion to LoadCredentials'
          // function pointer type needs.
          return static_cast<const char*>(std::getenv(name));
        },
        warning);
  } catch (const std::runtime_error& e) {
    // Callers then have a single exception type to catch for bad options.
    throw std::invalid_argument(e.what());
  }
  return c;
}

}  // namespace tavix::mqtt
