// tavix da-update: apply the loaded analog output values.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace da_update_subcommand {

const Registrar kRegistered{
    "da-update", "apply the loaded analog output values",
    OnPort([](const Session& s, const Output& out) {
      s.Check(Tavix_DA_Update(s.handle()), service::Op::kDAUpdate);
      Print(out, {{"ok", true}}, "analog outputs updated");
    })};

}  // namespace da_update_subcommand
}  // namespace tavix::cli
