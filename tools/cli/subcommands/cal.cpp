// tavix cal: the calibration command.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace cal_subcommand {

const Registrar kRegistered{
    "cal", "send the calibration command",
    OnPort([](const Session& s, const Output& out) {
      s.Check(Tavix_CAL(s.handle()), service::Op::kCAL);
      Print(out, {{"ok", true}}, "calibration command accepted");
    })};

}  // namespace cal_subcommand
}  // namespace tavix::cli
