// tavix eeprom write: one EEPROM word.
#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  int address = 0;
  int value = 0;
};

const Registrar kRegistered{
    "eeprom write", "write one EEPROM word",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "address", &o->address, "word address", kAddressRange)
          ->required();
      Number(cmd, "value", &o->value, "16-bit value", kValueRange)->required();
      return [o, out] {
        Session s(o->conn);
        s.Check(Tavix_EEP_WR(s.handle(), o->address, o->value), "EEPROM write");
        Print(*out, {{"address", o->address}, {"value", o->value}},
              Format("EEPROM word %s set to %d (%s)", Hex4(o->address).c_str(),
                     o->value, Hex4(o->value).c_str()));
      };
    }};

}  // namespace
}  // namespace tavix::cli
