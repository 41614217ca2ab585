// tavix eeprom read: one EEPROM word.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  int address = 0;
};

const Registrar kRegistered{
    "eeprom read", "read one EEPROM word",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "address", &o->address, "word address", kAddressRange)
          ->required();
      return [o, out] {
        Session s(o->conn);
        const int v =
            s.Check(Tavix_EEP_RD(s.handle(), o->address), "EEPROM read");
        Print(*out, {{"address", o->address}, {"value", v}},
              Format("EEPROM word %s: %d (%s)", Hex4(o->address).c_str(), v,
                     Hex4(v).c_str()));
      };
    }};

}  // namespace
}  // namespace tavix::cli
