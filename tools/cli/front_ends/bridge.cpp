// tavix bridge: the devices on this machine on an MQTT broker (tools/bridge).
#include <iostream>

#include "bridge/bridge_run.h"
#include "cli/registry.h"
#include "host/doc_path.h"

namespace tavix::cli {

using host::DocPath;

namespace bridge_front_end {

const Registrar kRegistered{
    "bridge",
    "publish devices to an MQTT broker and take their commands from it, "
    "until Ctrl-C (" +
        DocPath("bridge.md") + ")",
    [](CLI::App* cmd, Output*) -> Run {
      auto o = std::make_shared<bridge::RunOptions>();
      bridge::AddRunOptions(cmd, o.get());
      return [o] {
        try {
          bridge::Run(*o, std::cout, std::cerr);
        } catch (const bridge::RunError& e) {
          throw Failure{e.exitCode, e.message};
        }
      };
    }};

}  // namespace bridge_front_end
}  // namespace tavix::cli
