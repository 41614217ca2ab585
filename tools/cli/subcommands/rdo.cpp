// tavix rdo: read the digital outputs back.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace rdo_subcommand {

const Registrar kRegistered{
    "rdo", "read the digital outputs back",
    OnPort([](const Session& s, const Output& out) {
      const int v = s.Check(Tavix_RDO(s.handle()), service::Op::kRDO);
      Print(out, {{"value", v}},
            Format("digital outputs: %s (%s)", Hex4(v).c_str(),
                   Bits(v, 16).c_str()));
    })};

}  // namespace rdo_subcommand
}  // namespace tavix::cli
