// tavix eeprom load FILE: writes back the words of a CSV that eeprom dump
// wrote, then reads every one back and reports those that differ.
#include "cli/eeprom_csv.h"
#include "cli/registry.h"
#include "cli/session.h"
#include "stop_signal/stop_signal.h"

namespace tavix::cli {

using host::kExitError;
using host::kExitInterrupted;
using host::StopSignal;

namespace eeprom_load_subcommand {

struct Options {
  Connection conn;
  std::string file;
  bool hex = false;
};

void RunLoad(const Options& o, const Output& out) {
  // The whole file is checked before the port opens: nothing is written
  // from a file that is wrong anywhere.
  const std::vector<EepromWord> words = ReadEepromCsv(o.file);
  Session s(o.conn);
  const StopSignal stop;
  const auto count = static_cast<int>(words.size());
  auto stopped = [&](int done, const char* what) {
    if (!stop.Requested()) return;
    throw Failure{kExitInterrupted,
                  std::string("interrupted after ") + what + " " +
                      std::to_string(done) + " of " + std::to_string(count) +
                      " words",
                  {{"file", o.file}}};
  };
  // All written first, then all read: a write that lands on another word
  // shows in the read-back too.
  for (int n = 0; n < count; ++n) {
    stopped(n, "writing");
    const EepromWord& w = words[static_cast<std::size_t>(n)];
    s.Check(Tavix_EEP_WR(s.handle(), w.address, w.value),
            service::Op::kEepWrite, AtAddress(w.address));
  }
  nlohmann::json differ = nlohmann::json::array();
  for (int n = 0; n < count; ++n) {
    stopped(n, "reading back");
    const EepromWord& w = words[static_cast<std::size_t>(n)];
    const int read = s.Check(Tavix_EEP_RD(s.handle(), w.address),
                             service::Op::kEepRead, AtAddress(w.address));
    if (read == w.value) continue;
    differ.push_back(
        {{"address", w.address}, {"wanted", w.value}, {"read", read}});
    if (!out.json) {
      WriteLine("EEPROM word " + Word(w.address, o.hex) + ": wanted " +
                Word(w.value, o.hex) + ", read " + Word(read, o.hex));
    }
  }
  if (!differ.empty()) {
    throw Failure{kExitError,
                  std::to_string(differ.size()) + " of " +
                      std::to_string(count) + " words read back from " +
                      s.where() + " differ from " + o.file,
                  {{"file", o.file}, {"written", count}, {"differ", differ}}};
  }
  Print(out, {{"file", o.file}, {"written", count}, {"differ", differ}},
        "wrote " + std::to_string(count) + " EEPROM words from " + o.file +
            "; every one reads back as written");
}

const Registrar kRegistered{
    "eeprom load",
    "write back the words of a CSV that eeprom dump wrote, then read each "
    "back; the words that differ are listed and the status is 1",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      cmd->add_option("file", o->file,
                      "CSV file: a header line address,value, then a row per "
                      "word (decimal or 0x hexadecimal); checked whole before "
                      "anything is written")
          ->required();
      AddHex(cmd, &o->hex);
      return [o, out] { RunLoad(*o, *out); };
    }};

}  // namespace eeprom_load_subcommand
}  // namespace tavix::cli
