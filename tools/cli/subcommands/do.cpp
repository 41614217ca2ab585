// tavix do: set the digital outputs.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  int value = 0;
};

const Registrar kRegistered{
    "do", "set the digital outputs", [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "value", &o->value, "output bits (8 bits)", kOutputsRange)
          ->required();
      return [o, out] {
        Session s(o->conn);
        s.Check(Tavix_DO(s.handle(), o->value), "digital output");
        Print(
            *out, {{"value", o->value}},
            Format("digital outputs set to 0x%02X (%s)",
                   static_cast<unsigned>(o->value), Bits(o->value, 8).c_str()));
      };
    }};

}  // namespace
}  // namespace tavix::cli
