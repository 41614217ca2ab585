// tavix modbus: the devices on this machine as a Modbus TCP server
// (tools/modbus).
#include <unistd.h>

#include <iostream>

#include "cli/registry.h"
#include "host/doc_path.h"
#include "modbus/run.h"

namespace tavix::cli {

using host::DocPath;

namespace modbus_front_end {

const Registrar kRegistered{
    "modbus",
    "serve devices over Modbus TCP until Ctrl-C (" + DocPath("modbus.md") + ")",
    [](CLI::App* cmd, Output*) -> Run {
      auto o = std::make_shared<modbus::RunOptions>();
      modbus::AddRunOptions(cmd, o.get());
      return [o] {
        try {
          host::LineLog log(STDERR_FILENO, "tavix modbus: ");
          modbus::Run(*o, std::cout, log);
        } catch (const modbus::RunError& e) {
          throw Failure{e.exitCode, e.message};
        }
      };
    }};

}  // namespace modbus_front_end
}  // namespace tavix::cli
