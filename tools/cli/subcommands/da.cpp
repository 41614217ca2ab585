// tavix da: write an analog output.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

const Registrar kRegistered{
    "da", "write an analog output",
    OnAnalogOutput(
        [](const Session& s, const AnalogOutput& a, const Output& out) {
          s.Check(Tavix_DA(s.handle(), a.channel, a.setting, a.value),
                  "analog output");
          Print(out, {{"channel", a.channel}, {"value", a.value}},
                Format("analog output %d set to %d (%s)", a.channel, a.value,
                       Hex4(a.value).c_str()));
        })};

}  // namespace
}  // namespace tavix::cli
