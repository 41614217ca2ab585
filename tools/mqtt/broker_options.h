// The broker connection a front end is given (--broker, --ca-file,
// --credentials): read and checked alike by the bridge and the broker log.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "mqtt/mqtt_client.h"

namespace tavix::mqtt {

struct BrokerOptions {
  std::string url;  // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
  std::string caFile;
  std::string credentialsFile;
};

// The client's broker, certificate authority and credentials (from the
// file, else from the environment); the client id and the will are the
// caller's. Throws std::invalid_argument saying what is wrong in the
// options. `warning` gets what is doubtful but used (a credentials file
// that every user may read).
// --broker (its help `brokerHelp`: what the broker is for), --ca-file and
// --credentials into `o`; returns --broker's option, for the caller's
// ->required().
CLI::Option* AddBrokerOptions(CLI::App* cmd, BrokerOptions* o,
                              const std::string& brokerHelp);

ClientSettings BrokerClient(const BrokerOptions& o, std::string* warning);

}  // namespace tavix::mqtt
