// tavix log: measurements recorded to files (tools/logger, docs/log.md).
#include <cstdio>
#include <iostream>

#include "cli/registry.h"
#include "host/console.h"
#include "host/doc_path.h"
#include "logger/run_log.h"
#ifdef TAVIX_LOG_FROM_BROKER
#include "logger/broker_log.h"
#endif

namespace tavix::cli {

using host::DocPath;

namespace log_front_end {

// Constructing this object during static initialization registers the subcommand; the build's
// options choose the wording of its help.
const Registrar kRegistered{
    "log",
    "record analog and digital inputs of one or more devices to "
#ifdef TAVIX_LOG_HDF5
    "CSV or HDF5 "
#else
    "CSV "
#endif
    "files, in UTC and monotonic time, with gaps marked and files "
    "rotated, until --count, --duration or Ctrl-C (" +
        DocPath("log.md") + ")",
    [](CLI::App* cmd, Output*) -> Run {
      // Shared, because parsing fills the options after this function has returned; the copy held
      // by the returned Run keeps them alive until it is called.
      auto o = std::make_shared<logger::LogOptions>();
      logger::AddLogOptions(cmd, o.get());
#ifdef TAVIX_LOG_FROM_BROKER
      auto b = std::make_shared<logger::BrokerLogOptions>();
      logger::AddBrokerLogOptions(cmd, b.get());
#endif
      return [=] {
        try {
#ifdef TAVIX_LOG_FROM_BROKER
          // Decided when the command runs, as the URL is not known before parsing: with one, the
          // broker is the source, otherwise the devices.
          if (!b->broker.url.empty()) {
            logger::RunBrokerLog(*o, *b, std::cout, std::cerr);
            return;
          }
#endif
          logger::RunLog(*o, std::cout, std::cerr,
                         host::IsLiveTerminal(stderr));
        } catch (const logger::LogFailure& e) {
          // Main() catches Failure, so the logger's exit code and message are carried over into
          // one.
          throw Failure{e.exitCode, e.message};
        }
      };
    }};

}  // namespace log_front_end
}  // namespace tavix::cli
