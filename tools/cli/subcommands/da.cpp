// tavix da: write an analog output.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  AnalogOutput a;
};

const Registrar kRegistered{
    "da", "write an analog output", [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      AddAnalogOutput(cmd, &o->a);
      return [o, out] {
        Session s(o->conn);
        const AnalogOutput& a = o->a;
        s.Check(Tavix_DA(s.handle(), a.channel, a.setting, a.value),
                "analog output");
        Print(*out, {{"channel", a.channel}, {"value", a.value}},
              Format("analog output %d set to %d (%s)", a.channel, a.value,
                     Hex4(a.value).c_str()));
      };
    }};

}  // namespace
}  // namespace tavix::cli
