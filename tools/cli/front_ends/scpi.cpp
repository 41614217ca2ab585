// tavix scpi: a device on this machine as a SCPI instrument on a raw TCP
// socket (tools/scpi).
#include <unistd.h>

#include <iostream>

#include "cli/registry.h"
#include "host/doc_path.h"
#include "scpi/scpi_run.h"

namespace tavix::cli {

using host::DocPath;

namespace scpi_front_end {

const Registrar kRegistered{
    "scpi",
    "serve a device as a SCPI instrument on TCP until Ctrl-C (" +
        DocPath("scpi.md") + ")",
    [](CLI::App* cmd, Output*) -> Run {
      auto o = std::make_shared<scpi::RunOptions>();
      scpi::AddRunOptions(cmd, o.get());
      return [o] {
        host::LineLog log(STDERR_FILENO, "tavix scpi: ");
        scpi::Run(*o, std::cout, log);
      };
    }};

}  // namespace scpi_front_end
}  // namespace tavix::cli
