// tavix da-load: load an analog output value for da-update.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace da_load_subcommand {

const Registrar kRegistered{
    "da-load",
    "load an analog output value (as da takes it), applied by da-update",
    OnAnalogOutput(
        [](const Session& s, const OutputWrite& w, const Output& out) {
          s.Check(Tavix_DA_Data(s.handle(), w.channel, w.setting, w.raw),
                  service::Op::kDAData, OfChannel(w.channel));
          PrintOutputWrite(w, "loaded with", "; da-update applies it", out);
        })};

}  // namespace da_load_subcommand
}  // namespace tavix::cli
