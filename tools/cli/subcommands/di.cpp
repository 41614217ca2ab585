// tavix di: read the digital inputs.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace di_subcommand {

const Registrar kRegistered{
    "di", "read the digital inputs",
    OnPort([](const Session& s, const Output& out) {
      const int v = s.Check(Tavix_DI(s.handle()), service::Op::kDI);
      Print(out, {{"value", v}},
            Format("digital inputs: %s (%s)", Hex4(v).c_str(),
                   Bits(v, 16).c_str()));
    })};

}  // namespace di_subcommand
}  // namespace tavix::cli
