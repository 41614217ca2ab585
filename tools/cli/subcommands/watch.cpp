// tavix watch: sample analog inputs (and the digital inputs) at an interval.
// A failed reading shows in its row and is counted; the run goes on unless
// --stop-on-error. Ctrl-C ends it with status 0 once the reading in progress
// is done (at most one read timeout).
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include "registry.h"
#include "session.h"
#include "stop_signal.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  AnalogInput input;  // setting, flag, count, range for every channel
  std::vector<int> channels;
  bool digital = false;
  double interval = 1.0;
  int count = 0;  // readings; 0: until interrupted
  bool csv = false;
  bool stopOnError = false;
};

// One input read once: an analog channel, or the digital inputs.
struct Reading {
  bool digital;
  int channel;
  bool ok = false;
  int code = 0;
  Failure failure{kExitOk, ""};
};

std::string Time(double t) { return Format("%.3f", t); }

std::string CsvRow(double t, const Reading& r, bool hasRange, int range) {
  std::string row =
      Time(t) + "," +
      (r.digital ? std::string("di") : std::to_string(r.channel)) + "," +
      (r.ok ? std::to_string(r.code) : "");
  if (hasRange) {
    row += ",";
    if (r.ok && !r.digital) row += Format("%.3f", Tavix_ADV(range, r.code));
  }
  return row + "," + (r.ok ? "" : ExitKind(r.failure.exitCode));
}

nlohmann::json JsonRow(double t, const Reading& r, bool hasRange, int range) {
  nlohmann::json j = {{"time_s", t}};
  if (r.digital) {
    j["channel"] = "di";
  } else {
    j["channel"] = r.channel;
  }
  if (r.ok) {
    j["code"] = r.code;
    if (hasRange && !r.digital) j["millivolts"] = Tavix_ADV(range, r.code);
  } else {
    j["error"] = ExitKind(r.failure.exitCode);
    j["message"] = r.failure.message;
  }
  return j;
}

std::string TextPart(const Reading& r, bool hasRange, int range) {
  std::string s =
      r.digital ? "digital inputs: " : Format("channel %d: ", r.channel);
  if (!r.ok) return s + "failed (" + ExitKind(r.failure.exitCode) + ")";
  if (r.digital) return s + Hex4(r.code) + " (" + Bits(r.code, 16) + ")";
  s += Format("code %5d (%s)", r.code, Hex4(r.code).c_str());
  if (hasRange) s += Format("  %10.3f mV", Tavix_ADV(range, r.code));
  return s;
}

void RunWatch(const Options& w, const Output& out) {
  Session s(w.conn);
  const StopSignal stop;
  const bool live = !w.csv && !out.json && ::isatty(STDOUT_FILENO) != 0;
  const bool hasRange = w.input.range >= 0;
  std::vector<Reading> plan;
  for (const int ch : w.channels) plan.push_back({false, ch});
  if (w.channels.empty() && !w.digital) plan.push_back({false, 0});
  if (w.digital) plan.push_back({true, 0});
  if (w.csv) {
    WriteLine(std::string("time_s,channel,code") +
              (hasRange ? ",millivolts" : "") + ",error");
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(w.interval));
  long readings = 0;
  long failures = 0;
  auto finish = [&] {
    if (live) WriteLine("");
    if (failures > 0) {
      std::cerr << "tavix: " << failures << " of " << readings
                << " readings failed\n";
    }
  };
  for (int n = 0; (w.count == 0 || n < w.count); ++n) {
    if (n > 0) {
      // Readings on a fixed grid; Ctrl-C ends the wait at once.
      const auto due = start + n * interval;
      const auto now = Clock::now();
      if (due > now) {
        stop.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(due - now));
      }
    }
    if (stop.Requested()) break;
    // Milliseconds are all a reading's time can tell: an exchange lasts
    // several of them.
    const double t =
        std::round(std::chrono::duration<double>(Clock::now() - start).count() *
                   1000.0) /
        1000.0;
    std::vector<Reading> row = plan;
    for (Reading& r : row) {
      try {
        r.code = r.digital ? s.Check(Tavix_DI(s.handle()), "digital input")
                           : ReadInput(s, [&] {
                               AnalogInput in = w.input;
                               in.channel = r.channel;
                               return in;
                             }());
        r.ok = true;
      } catch (const Failure& f) {
        r.failure = f;
      }
      // A reading that Ctrl-C waited for is not shown as a failure.
      if (stop.Requested() && !r.ok) {
        finish();
        return;
      }
    }
    std::string text = live ? "\r\033[K" : "";
    text += Format("%8.3f s", t);
    for (const Reading& r : row) {
      ++readings;
      if (!r.ok) ++failures;
      if (w.csv) {
        WriteLine(CsvRow(t, r, hasRange, w.input.range));
      } else if (out.json) {
        WriteLine(Dump(JsonRow(t, r, hasRange, w.input.range)));
      } else {
        text += "  " + TextPart(r, hasRange, w.input.range);
      }
    }
    if (!w.csv && !out.json) {
      if (live) {
        std::cout << text << std::flush;
        CheckStdout();
      } else {
        WriteLine(text);
      }
    }
    for (const Reading& r : row) {
      if (!r.ok && w.stopOnError) {
        finish();
        throw r.failure;
      }
    }
  }
  finish();
}

const Registrar kRegistered{
    "watch",
    "sample analog inputs (and the digital inputs) at an interval and show "
    "the live reading; a failed reading shows in its row and the run goes "
    "on; Ctrl-C stops with status 0. A reading lasts as long as its "
    "exchange, up to about 1 s when the device's reply is shorter than 6 "
    "bytes",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      AddConversion(cmd, &o->input);
      // -c may be given more than once: several channels side by side.
      cmd->add_option("-c,--channel", o->channels,
                      "analog input channel; more than one (-c 0 -c 3) "
                      "watches them side by side; default 0 unless --di")
          ->transform(NumberText())
          ->check(CLI::Range(kChannelRange.lo, kChannelRange.hi));
      cmd->add_flag("--di", o->digital, "watch the digital inputs too");
      cmd->add_option("-t,--interval", o->interval, "seconds between readings")
          ->check(FiniteSeconds())
          ->check(CLI::Range(0.0, 86400.0))
          ->capture_default_str();
      Number(cmd, "-n,--count", &o->count,
             "number of readings; 0: until interrupted", Range{0, INT_MAX})
          ->capture_default_str();
      cmd->add_flag("--csv", o->csv,
                    "print CSV: time_s,channel,code[,millivolts],error (a row "
                    "per input read; channel di for the digital inputs)");
      cmd->add_flag("--stop-on-error", o->stopOnError,
                    "stop at the first failed reading, with its exit status");
      cmd->get_option("--json")->description(
          "print one JSON object per input read, a line each");
      return [o, out] { RunWatch(*o, *out); };
    }};

}  // namespace
}  // namespace tavix::cli
