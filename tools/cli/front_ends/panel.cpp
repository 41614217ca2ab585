// tavix panel: a test panel in the browser over one or more devices
// (tools/panel).
#include <iostream>

#include "cli/registry.h"
#include "panel/panel_run.h"

namespace tavix::cli {
namespace panel_front_end {

const Registrar kRegistered{
    "panel",
    "serve a test panel in the browser: live inputs, outputs, EEPROM (prints "
    "the page's address; Ctrl-C stops)",
    [](CLI::App* cmd, Output*) -> Run {
      auto o = std::make_shared<panel::RunOptions>();
      panel::AddRunOptions(cmd, o.get());
      return [o] { panel::Run(*o, std::cout, std::cerr); };
    }};

}  // namespace panel_front_end
}  // namespace tavix::cli
