// The broker connection a front end is given (--broker, --ca-file,
// --credentials): read and checked alike by the bridge and the broker log.
#pragma once

#include <string>

#include "mqtt_client.h"

namespace tavix::bridge {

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
ClientSettings BrokerClient(const BrokerOptions& o, std::string* warning);

}  // namespace tavix::bridge
