// tavix cal: the calibration command.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

const Registrar kRegistered{
    "cal", "send the calibration command",
    [](CLI::App* cmd, Output* out) -> Run {
      auto conn = std::make_shared<Connection>();
      AddConnection(cmd, conn.get(), out);
      return [conn, out] {
        Session s(*conn);
        s.Check(Tavix_CAL(s.handle()), "calibration");
        Print(*out, {{"ok", true}}, "calibration command accepted");
      };
    }};

}  // namespace
}  // namespace tavix::cli
