// --on-exit safe|keep: whether a front end stopped by SIGINT or SIGTERM puts
// the outputs at the channel file's safe values (safe_state.h).
#pragma once

#include <CLI/CLI.hpp>

#include "host/safe_state.h"

namespace tavix::host {

CLI::Option* OnExitOption(CLI::App* cmd, OnExit* choice);

}  // namespace tavix::host
