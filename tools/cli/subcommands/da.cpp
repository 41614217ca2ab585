// tavix da: write an analog output, raw or through the channel file's scale.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace da_subcommand {

const Registrar kRegistered{
    "da",
    "write an analog output: a raw value, or millivolts or a value in the "
    "channel file's unit (--mv, --value)",
    OnAnalogOutput(
        [](const Session& s, const OutputWrite& w, const Output& out) {
          s.Check(Tavix_DA(s.handle(), w.channel, w.setting, w.raw),
                  service::Op::kDA, OfChannel(w.channel));
          PrintOutputWrite(w, "set to", "", out);
        })};

}  // namespace da_subcommand
}  // namespace tavix::cli
