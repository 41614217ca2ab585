// tavix da-update: apply the loaded analog output values.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

const Registrar kRegistered{
    "da-update", "apply the loaded analog output values",
    [](CLI::App* cmd, Output* out) -> Run {
      auto conn = std::make_shared<Connection>();
      AddConnection(cmd, conn.get(), out);
      return [conn, out] {
        Session s(*conn);
        s.Check(Tavix_DA_Update(s.handle()), "analog output update");
        Print(*out, {{"ok", true}}, "analog outputs updated");
      };
    }};

}  // namespace
}  // namespace tavix::cli
