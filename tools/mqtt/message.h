// One MQTT message on its way to the broker.
#pragma once

#include <string>

namespace tavix::mqtt {

struct Message {
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = false;
  std::string correlation;  // MQTT 5 correlation data, echoed on a result
};

}  // namespace tavix::mqtt
