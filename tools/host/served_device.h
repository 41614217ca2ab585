// A device with its service, as the front ends serve it: the device part of
// a front end (or `tavix serve`, which shares one service among several)
// makes them; the serving part takes them.
#pragma once

#include <vector>

#include "host/port.h"
#include "service/device_service.h"

namespace tavix::host {

struct ServedDevice {
  service::DeviceService* service;  // outlives whoever serves it
  PortTarget where;                 // for host::Label
};

using ServedDevices = std::vector<ServedDevice>;

}  // namespace tavix::host
