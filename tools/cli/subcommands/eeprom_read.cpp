// tavix eeprom read: one EEPROM word.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {

using host::kAddressRange;

namespace eeprom_read_subcommand {

struct Options {
  Connection conn;
  int address = 0;
  bool hex = false;
};

void RunRead(const Options& o, const Output& out) {
  Session s(o.conn);
  // Check throws on a link error or a refusal, so neither code can be shown as if it were the
  // word's content.
  const int v = s.Check(Tavix_EEP_RD(s.handle(), o.address),
                        service::Op::kEepRead, AtAddress(o.address));
  std::string human =
      "EEPROM word " + Word(o.address, o.hex) + ": " + Word(v, o.hex);
  // With --hex the word is in hexadecimal already, and the bracket would repeat it. The JSON keeps
  // plain numbers whatever --hex says.
  if (!o.hex) human += " (" + Hex4(v) + ")";
  Print(out, {{"address", o.address}, {"value", v}}, human);
}

const Registrar kRegistered{"eeprom read", "read one EEPROM word",
                            [](CLI::App* cmd, Output* out) -> Run {
                              // The parser stores through pointers into this object after the
                              // lambda ends; the copy in the Run keeps it alive until then.
                              auto o = std::make_shared<Options>();
                              AddConnection(cmd, &o->conn, out);
                              Number(cmd, "address", &o->address,
                                     "word address", kAddressRange)
                                  ->required();
                              AddHex(cmd, &o->hex);
                              return [o, out] { RunRead(*o, *out); };
                            }};

}  // namespace eeprom_read_subcommand
}  // namespace tavix::cli
