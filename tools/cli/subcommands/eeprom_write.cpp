// tavix eeprom write: one EEPROM word.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {

using host::kAddressRange;
using host::kValueRange;

namespace eeprom_write_subcommand {

struct Options {
  Connection conn;
  int address = 0;
  int value = 0;
  bool hex = false;
};

// As eeprom read shows a word: decimal, or hexadecimal with --hex.
void RunWrite(const Options& o, const Output& out) {
  Session s(o.conn);
  // This command doesn't read the word back: the value printed below is the one asked for, shown
  // once the device call has passed Check. `eeprom load` is the command that compares.
  s.Check(Tavix_EEP_WR(s.handle(), o.address, o.value), service::Op::kEepWrite,
          AtAddress(o.address));
  std::string human = "EEPROM word " + Word(o.address, o.hex) + " set to " +
                      Word(o.value, o.hex);
  if (!o.hex) human += " (" + Hex4(o.value) + ")";
  Print(out, {{"address", o.address}, {"value", o.value}}, human);
}

const Registrar kRegistered{
    "eeprom write", "write one EEPROM word",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      // Positional arguments are filled in the order they are added, so `eeprom write 16 500` puts
      // 500 at address 16. Swapping this call with the next would swap their meaning.
      Number(cmd, "address", &o->address, "word address", kAddressRange)
          ->required();
      Number(cmd, "value", &o->value, "16-bit value", kValueRange)->required();
      AddHex(cmd, &o->hex);
      return [o, out] { RunWrite(*o, *out); };
    }};

}  // namespace eeprom_write_subcommand
}  // namespace tavix::cli
