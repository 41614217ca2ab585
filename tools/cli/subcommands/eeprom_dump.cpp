// tavix eeprom dump: a run of EEPROM words as CSV or JSON.
#include <iostream>

#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  int start = 0;
  int count = 16;
};

void RunDump(const Options& o, const Output& out) {
  if (o.start + o.count > 65536) {
    throw Failure{kExitUsage, "--start + --count must not exceed 65536"};
  }
  Session s(o.conn);
  nlohmann::json rows = nlohmann::json::array();
  if (!out.json) std::cout << "address,value\n";
  for (int address = o.start; address < o.start + o.count; ++address) {
    const int v = s.Check(Tavix_EEP_RD(s.handle(), address), "EEPROM read");
    if (out.json) {
      rows.push_back({{"address", address}, {"value", v}});
    } else {
      // Streamed: a long dump shows its rows as they are read.
      std::cout << address << ',' << v << '\n';
    }
  }
  if (out.json) std::cout << rows.dump() << '\n';
  std::cout.flush();
}

const Registrar kRegistered{
    "eeprom dump", "read a run of EEPROM words as CSV (address,value)",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "-a,--start", &o->start, "first word address", kAddressRange)
          ->capture_default_str();
      Number(cmd, "-n,--count", &o->count, "number of words",
             Range{1, TAVIX_ADDRESS_MAX + 1})
          ->capture_default_str();
      cmd->get_option("--json")->description(
          "print the words as a JSON array instead of CSV");
      return [o, out] { RunDump(*o, *out); };
    }};

}  // namespace
}  // namespace tavix::cli
