// tavix eeprom dump: a run of EEPROM words as CSV, each row written as it is
// read, or as one JSON array.
#include <cstdio>

#include "cli/registry.h"
#include "cli/session.h"
#include "host/console.h"
#include "stop_signal/stop_signal.h"

namespace tavix::cli {

using host::IsLiveTerminal;
using host::kAddressRange;
using host::kExitInterrupted;
using host::kExitUsage;
using host::Range;
using host::StopSignal;

namespace eeprom_dump_subcommand {

struct Options {
  Connection conn;
  int start = 0;
  int count = 16;
  bool hex = false;
  bool noProgress = false;
};

void RunDump(const Options& o, const Output& out) {
  // Both numbers are within their own ranges already, but their sum may still run past the last
  // word. With a count of 16, the highest start accepted is TAVIX_ADDRESS_MAX - 15.
  if (o.start + o.count > TAVIX_ADDRESS_MAX + 1) {
    throw Failure{kExitUsage, "--start + --count must not exceed " +
                                  std::to_string(TAVIX_ADDRESS_MAX + 1)};
  }
  Session s(o.conn);
  const StopSignal stop;
  const bool progress = !o.noProgress && IsLiveTerminal(stderr);
  // Made an array explicitly, because a default json value is null and a failure before the first
  // word would then report null instead of [].
  nlohmann::json rows = nlohmann::json::array();
  if (!out.json) WriteLine("address,value");
  // What was read goes with a failure too: in the CSV already written, or
  // in the failure's JSON object.
  auto fail = [&](Failure f) {
    // Returns to the start of the line and erases it, so that the error message doesn't run on
    // from the progress text.
    if (progress) std::fputs("\r\033[K", stderr);
    if (out.json) f.details["words"] = rows;
    throw f;
  };
  for (int n = 0; n < o.count; ++n) {
    // Tested between words, so a read under way is finished first. At n = 5 of 16, five words have
    // been read, from start to start + 4.
    if (stop.Requested()) {
      fail({kExitInterrupted, "interrupted after " + std::to_string(n) +
                                  " of " + std::to_string(o.count) + " words"});
    }
    if (progress) {
      std::fprintf(stderr, "\r\033[Kreading word %d of %d", n + 1, o.count);
      std::fflush(stderr);
    }
    const int address = o.start + n;
    int v = 0;
    try {
      v = s.Check(Tavix_EEP_RD(s.handle(), address), service::Op::kEepRead,
                  AtAddress(address));
    } catch (const Failure& f) {
      // `fail` takes a copy, adds the words read so far in JSON mode and throws, so the code below
      // runs just with a checked `v`.
      fail(f);
    }
    if (out.json) {
      rows.push_back({{"address", address}, {"value", v}});
    } else {
      WriteLine(Word(address, o.hex) + "," + Word(v, o.hex));
    }
  }
  if (progress) std::fputs("\r\033[K", stderr);
  // A JSON array can't be closed until the last word is in, so unlike the CSV rows it is written
  // in one go at the end.
  if (out.json) WriteLine(Dump(rows));
}

const Registrar kRegistered{
    "eeprom dump",
    "read a run of EEPROM words as CSV (address,value), each row as it is "
    "read; Ctrl-C stops with status 130 and keeps what was written",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "-a,--start", &o->start, "first word address", kAddressRange)
          ->capture_default_str();
      Number(cmd, "-n,--count", &o->count, "number of words",
             Range{1, TAVIX_ADDRESS_MAX + 1})
          ->capture_default_str();
      AddHex(cmd, &o->hex);
      cmd->add_flag(
          "--no-progress", o->noProgress,
          "no progress display (shown on stderr when it is a terminal)");
      // get_option throws when the option doesn't exist, so this must stay after the calls that
      // add the shared options.
      cmd->get_option("--json")->description(
          "print the words as a JSON array instead of CSV (on a failure, "
          "the words read are in its JSON object)");
      return [o, out] { RunDump(*o, *out); };
    }};

}  // namespace eeprom_dump_subcommand
}  // namespace tavix::cli
