// --on-reconnect restore|keep: what a front end's device service does with
// the outputs it commanded when the same device answers again.
#pragma once

#include <CLI/CLI.hpp>

#include "service/device_service.h"

namespace tavix::host {

CLI::Option* OnReconnect(CLI::App* cmd, service::Options::OnReconnect* choice);

}  // namespace tavix::host
