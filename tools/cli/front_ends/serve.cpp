// tavix serve: front ends on one device service per device (tools/serve).
#include <unistd.h>

#include <iostream>

#include "cli/registry.h"
#include "host/doc_path.h"
#include "serve/serve_run.h"

namespace tavix::cli {

using host::DocPath;

namespace serve_front_end {

const Registrar kRegistered{
    "serve",
    "serve devices through several front ends at once until Ctrl-C (" +
        DocPath("serve.md") + ")",
    [](CLI::App* cmd, Output*) -> Run {
      auto o = std::make_shared<serve::RunOptions>();
      serve::AddRunOptions(cmd, o.get());
      return [o] {
        host::LineLog log(STDERR_FILENO, "tavix serve: ");
        serve::Run(*o, std::cout, log);
      };
    }};

}  // namespace serve_front_end
}  // namespace tavix::cli
