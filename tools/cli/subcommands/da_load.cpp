// tavix da-load: load an analog output value for da-update.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

const Registrar kRegistered{
    "da-load", "load an analog output value, applied by da-update",
    OnAnalogOutput(
        [](const Session& s, const AnalogOutput& a, const Output& out) {
          s.Check(Tavix_DA_Data(s.handle(), a.channel, a.setting, a.value),
                  "analog output load");
          Print(out, {{"channel", a.channel}, {"value", a.value}},
                Format("analog output %d loaded with %d (%s); da-update "
                       "applies it",
                       a.channel, a.value, Hex4(a.value).c_str()));
        })};

}  // namespace
}  // namespace tavix::cli
