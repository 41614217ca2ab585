// The routes of recordings on the server: start, stop and status per
// device, the list, and a finished file's download by id (recordings.h).
#pragma once

#include "panel/handlers.h"

namespace tavix::panel {

// Registers them on `http`; `devices` must outlive it.
void AddRecordingRoutes(httplib::Server& http, const Devices& devices);

}  // namespace tavix::panel
