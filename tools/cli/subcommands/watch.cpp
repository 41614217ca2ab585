// tavix watch: sample analog inputs (and the digital inputs) at an interval.
// A failed reading shows in its row and is counted; the run goes on unless
// --stop-on-error. Ctrl-C ends it once the reading in progress is done (at
// most one read timeout). When every reading failed, the exit status is the
// last failure's. Times are tavix log's: UTC and monotonic seconds.
#include <chrono>
#include <climits>
#include <cmath>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "cli/registry.h"
#include "cli/session.h"
#include "host/channels.h"
#include "host/console.h"
#include "host/host_name.h"
#include "host/port.h"
#include "host/time_text.h"
#include "influx/line_protocol.h"
#include "influx/sample_lines.h"
#include "options/channel_options.h"
#include "stop_signal/stop_signal.h"

namespace tavix::cli {

using host::AddChannelOptions;
using host::ChannelList;
using host::ChannelOptions;
using host::DigitalLine;
using host::ExitKind;
using host::FiniteSeconds;
using host::FormatValue;
using host::InputChannel;
using host::InputSummary;
using host::IsLiveTerminal;
using host::IsoUtc;
using host::kExitOk;
using host::kMonotonicColumn;
using host::kUtcColumn;
using host::Range;
using host::SecondsText;
using host::StopSignal;
using host::Summarise;

namespace watch_subcommand {

struct Options {
  Connection conn;
  service::AnalogChannel input;  // setting, flag, count, range for all
  ChannelOptions channels;
  bool digital = false;
  double interval = 1.0;
  int count = 0;  // readings; 0: until interrupted
  bool csv = false;
  std::string format = "text";  // text, csv, json or influx
  bool stopOnError = false;
};

// The formats of --format; --csv and --json are csv and json.
const std::vector<std::string> kFormats = {"text", "csv", "json", "influx"};

// One input read once: an analog channel, or the digital inputs.
struct Reading {
  bool digital;
  int channel;
  const InputChannel* input = nullptr;  // analog: how it is read and shown
  bool ok = false;
  int code = 0;                                      // the last conversion's
  std::optional<InputSummary> value = std::nullopt;  // in the unit
  Failure failure{kExitOk, ""};
};

// The channel file's digital inputs, each bit's state as NAME=0|1, joined by
// `sep`; empty when the file names none.
std::string LineStates(const std::vector<DigitalLine>& lines, int word,
                       const std::string& sep) {
  std::string s;
  for (const DigitalLine& l : lines) {
    s += (s.empty() ? "" : sep) + l.name + "=" +
         std::to_string((word >> l.bit) & 1);
  }
  return s;
}

// An averaged reading's value is the mean of its conversions, a number no
// conversion gave: it shows no code (the last conversion's would not match).
bool ShowsCode(const Reading& r) {
  return r.ok && (r.digital || r.input->average <= 1 || !r.value);
}

// The channel file's alarms, stepped on each row's readings by the device
// service's machine (service/alarm.h), as every front end's service does:
// a reading is marked while one of its alarms is raised.
class RowAlarms {
 public:
  explicit RowAlarms(const ChannelList& channels)
      : alarms_(AlarmsOf(channels)),
        layout_(SweepChannels(channels.inputs)),
        machines_(alarms_.rules.begin(), alarms_.rules.end()) {}
  bool any() const { return !machines_.empty(); }

  // One row: each input's conversions in the sweep's order (failed ones
  // -1), and the digital inputs (kNotSampled when not read).
  void Step(const service::Sample& sample, double time) {
    if (!any()) return;
    std::vector<std::optional<double>> values(machines_.size());
    alarms_.read(layout_, sample, values);
    for (std::size_t i = 0; i < machines_.size(); ++i) {
      machines_[i].Step(values[i], time);
    }
  }

  // The alarms of the input or line `name` (the digital inputs: every
  // line's), each with its state.
  std::vector<const service::AlarmMachine*> Of(const Reading& r) const {
    std::vector<const service::AlarmMachine*> of;
    for (const service::AlarmMachine& m : machines_) {
      const bool line = m.rule().test == service::AlarmRule::Test::kIs;
      if (r.digital ? line : !line && m.rule().input == r.input->name) {
        of.push_back(&m);
      }
    }
    return of;
  }
  // The names of those raised, comma-separated; empty when none is.
  std::string Raised(const Reading& r) const {
    std::string names;
    for (const service::AlarmMachine* m : Of(r)) {
      const service::AlarmState s = m->state();
      if (s != service::AlarmState::kActive &&
          s != service::AlarmState::kAcknowledged) {
        continue;
      }
      names += (names.empty() ? "" : ";") + m->rule().name;
    }
    return names;
  }

 private:
  service::Alarms alarms_;
  std::vector<service::AnalogChannel> layout_;
  std::vector<service::AlarmMachine> machines_;
};

// When a row's readings began: UTC (the start's plus the monotonic time,
// as tavix log counts it) and seconds since the start.
struct When {
  std::string utc;
  double monotonic;
};

// `lines`: the file names digital inputs and they are read: a column of
// their states on the digital inputs' row.
std::string CsvHeader(bool hasRange, bool named, bool lines) {
  return std::string(kUtcColumn.name) + "," + kMonotonicColumn.name +
         ",channel,code" +
         (hasRange ? (named ? ",value" : ",millivolts") : "") +
         (named ? ",unit" : "") + (lines ? ",lines" : "") + ",error";
}

// Without a channel file a value is millivolts with three decimals, as
// InputChannel's defaults say; with one, the file's unit and decimals.
std::string CsvRow(const When& t, const Reading& r, bool hasRange, bool named,
                   const std::vector<DigitalLine>* lines) {
  std::string row =
      t.utc + "," + SecondsText(t.monotonic) + "," +
      (r.digital ? std::string("di")
                 : (named ? r.input->name : std::to_string(r.channel))) +
      "," + (ShowsCode(r) ? std::to_string(r.code) : "");
  if (hasRange) {
    row += ",";
    if (r.value) row += FormatValue(*r.input, r.value->mean);
  }
  if (named) row += "," + (r.digital ? std::string() : r.input->unit);
  if (lines != nullptr) {
    row += "," + (r.digital && r.ok ? LineStates(*lines, r.code, ";") : "");
  }
  return row + "," + (r.ok ? "" : ExitKind(r.failure.exitCode));
}

nlohmann::json JsonRow(const When& t, const Reading& r, bool named,
                       const std::vector<DigitalLine>& lines) {
  nlohmann::json j = {{kUtcColumn.name, t.utc},
                      {kMonotonicColumn.name, t.monotonic}};
  if (r.digital) {
    j["channel"] = "di";
  } else {
    j["channel"] = r.channel;
    if (named) j["name"] = r.input->name;
  }
  if (r.ok) {
    if (ShowsCode(r)) j["code"] = r.code;
    if (r.digital) {
      for (const DigitalLine& l : lines)
        j["lines"][l.name] = (r.code >> l.bit) & 1;
    }
    if (r.value && !named) j["millivolts"] = r.value->mean;
    if (r.value && named) {
      j["value"] = r.value->mean;
      j["unit"] = r.input->unit;
      if (r.input->average > 1) {
        j["min"] = r.value->min;
        j["max"] = r.value->max;
      }
    }
  } else {
    j["error"] = ExitKind(r.failure.exitCode);
    j["message"] = r.failure.message;
  }
  return j;
}

// A row as one line of line protocol at the row's time, each input a field
// named as in the CSV (the file's name, else ai<channel>), the digital
// inputs `di`; a failed reading is left out.
std::string InfluxRow(const influx::Series& series, std::int64_t nanoseconds,
                      const std::vector<Reading>& row, bool named) {
  influx::Point p{series.measurement, series.tags, {}, nanoseconds};
  for (const Reading& r : row) {
    if (!r.ok) continue;
    if (r.digital) {
      p.fields.emplace_back("di", static_cast<std::int64_t>(r.code));
      continue;
    }
    host::InputReading reading;
    reading.code = r.code;
    reading.value = r.value;
    p.fields.emplace_back(
        named ? r.input->name : "ai" + std::to_string(r.channel),
        influx::InputField(reading));
  }
  return influx::Line(p);
}

std::string TextPart(const Reading& r, bool named,
                     const std::vector<DigitalLine>& lines) {
  std::string s = r.digital ? "digital inputs: "
                  : named   ? r.input->name + ": "
                            : Format("channel %d: ", r.channel);
  if (!r.ok) return s + "failed (" + ExitKind(r.failure.exitCode) + ")";
  if (r.digital) {
    s += Hex4(r.code) + " (" + Bits(r.code, 16) + ")";
    return lines.empty() ? s : s + " " + LineStates(lines, r.code, " ");
  }
  if (!ShowsCode(r)) {
    return s + FormatValue(*r.input, r.value->mean) + " " + r.input->unit +
           Format(" (mean of %d)", r.input->average);
  }
  s += Format("code %5d (%s)", r.code, Hex4(r.code).c_str());
  if (r.value) {
    const std::string v = FormatValue(*r.input, r.value->mean);
    s += Format("  %10s %s", v.c_str(), r.input->unit.c_str());
  }
  return s;
}

void RunWatch(Options w, const Output& out) {
  const StopSignal stop;
  if (out.json) w.format = "json";
  if (w.csv) w.format = "csv";
  const bool influxRows = w.format == "influx";
  w.csv = w.format == "csv";
  const bool jsonRows = w.format == "json";
  const bool live = w.format == "text" && IsLiveTerminal(stdout);
  const influx::Series series = influx::DeviceSeries(
      host::ShortName({w.conn.port, w.conn.device}), host::HostName());
  const bool named = !w.channels.file.empty();
  InputChannel defaults;
  defaults.analog = w.input;
  ChannelList channels = BuildChannelList(w.channels, defaults);
  if (channels.inputs.empty() && !w.digital) {
    defaults.name = "ch0";
    channels.inputs.push_back(defaults);
  }
  RowAlarms alarms(channels);
  bool hasRange = false;
  std::vector<Reading> plan;
  for (const InputChannel& in : channels.inputs) {
    plan.push_back({false, in.analog.channel, &in});
    hasRange = hasRange || in.analog.range.has_value();
  }
  if (w.digital) plan.push_back({true, 0});
  const std::vector<DigitalLine>& lines = channels.digitalInputs;
  const std::vector<DigitalLine>* csvLines =
      w.digital && !lines.empty() ? &lines : nullptr;
  Session s(w.conn);
  if (w.csv) {
    WriteLine(CsvHeader(hasRange, named, csvLines != nullptr) +
              (alarms.any() ? ",alarms" : ""));
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto startWall = std::chrono::system_clock::now();
  const std::int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          startWall.time_since_epoch())
          .count();
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(w.interval));
  long readings = 0;
  long failures = 0;
  Failure last{kExitOk, ""};
  // Not one reading answered: the run failed, with the last failure's
  // status; some did: the failures are counted and the run succeeded.
  auto finish = [&] {
    if (live) WriteLine("");
    if (readings > 0 && failures == readings) {
      throw Failure{
          last.exitCode,
          Format("every one of the %ld readings failed; the last: ", readings) +
              last.message};
    }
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
    const auto began = Clock::now() - start;
    const When t{
        IsoUtc(startWall +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   began)),
        std::chrono::duration<double>(began).count()};
    std::vector<Reading> row = plan;
    service::Sample sweep;  // the row as a service's sweep, for the alarms
    for (Reading& r : row) {
      std::vector<int> codes;
      try {
        if (r.digital) {
          r.code = s.Check(Tavix_DI(s.handle()), service::Op::kDI);
        } else {
          // The host-side average: the reading is the mean of its
          // conversions, with their min and max.
          for (int i = 0; i < r.input->average; ++i) {
            codes.push_back(ReadInput(s, r.input->analog));
          }
          r.code = codes.back();
          r.value = Summarise(*r.input, codes);
        }
        r.ok = true;
      } catch (const Failure& f) {
        r.failure = f;
      }
      if (r.digital) {
        sweep.digital = r.ok ? r.code : TAVIX_ERR_LINK;
      } else {
        codes.resize(static_cast<std::size_t>(r.input->average),
                     TAVIX_ERR_LINK);
        sweep.analog.insert(sweep.analog.end(), codes.begin(), codes.end());
      }
      // A reading that Ctrl-C waited for is not shown as a failure.
      if (stop.Requested() && !r.ok) {
        finish();
        return;
      }
    }
    alarms.Step(sweep, t.monotonic);
    std::string text = live ? "\r\033[K" : "";
    text += t.utc + Format(" %12s s", SecondsText(t.monotonic).c_str());
    for (const Reading& r : row) {
      ++readings;
      if (!r.ok) {
        ++failures;
        last = r.failure;
      }
      const std::string raised = alarms.Raised(r);
      if (w.csv) {
        WriteLine(CsvRow(t, r, hasRange, named, csvLines) +
                  (alarms.any() ? "," + raised : ""));
      } else if (jsonRows) {
        nlohmann::json j = JsonRow(t, r, named, lines);
        for (const service::AlarmMachine* m : alarms.Of(r)) {
          j["alarms"][m->rule().name] = service::AlarmStateName(m->state());
        }
        WriteLine(Dump(j));
      } else if (!influxRows) {
        text += "  " + TextPart(r, named, lines);
        if (!raised.empty()) text += " [in alarm: " + raised + "]";
      }
    }
    if (influxRows) {
      const std::string line = InfluxRow(
          series,
          startNs + std::chrono::duration_cast<std::chrono::nanoseconds>(began)
                        .count(),
          row, named);
      // A row of failures has no field: no line, as for the log.
      if (!line.empty()) WriteLine(line);
    } else if (!w.csv && !jsonRows) {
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
    "the live reading with its UTC and monotonic time; a failed reading "
    "shows in its row and the run goes on; Ctrl-C stops; when every reading "
    "failed, the exit status is the last failure's. A reading lasts as long as "
    "its "
    "exchange, up to about 1 s when the device's reply is shorter than 6 "
    "bytes",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      AddConversion(cmd, &o->input);
      // -c may be given more than once: several channels side by side.
      AddChannelOptions(cmd, &o->channels, "-c,--channel",
                        "analog input channel C[:RANGE]; more than one "
                        "(-c 0:1 -c 3:3) watches them side by side; "
                        "default 0 unless --di");
      cmd->add_flag("--di", o->digital, "watch the digital inputs too");
      cmd->add_option("-t,--interval", o->interval, "seconds between readings")
          ->check(FiniteSeconds())
          ->check(CLI::Range(0.0, 86400.0))
          ->capture_default_str();
      Number(cmd, "-n,--count", &o->count,
             "number of readings; 0: until interrupted", Range{0, INT_MAX})
          ->capture_default_str();
      cmd->add_flag("--csv", o->csv,
                    "print CSV: utc_time,monotonic,channel,code[,millivolts],"
                    "error (a row per input read; channel di for the digital "
                    "inputs)");
      cmd->add_option("--format", o->format,
                      "text, csv (as --csv), json (as --json), or influx: "
                      "InfluxDB line protocol, a line per row (measurement "
                      "the device's short name, tags device and host, a "
                      "field per input, di for the digital inputs, the "
                      "row's time in nanoseconds), as Telegraf's execd input "
                      "reads it")
          ->check(CLI::IsMember(kFormats))
          ->capture_default_str();
      cmd->add_flag("--stop-on-error", o->stopOnError,
                    "stop at the first failed reading, with its exit status");
      cmd->get_option("--json")->description(
          "print one JSON object per input read, a line each");
      return [o, out] { RunWatch(*o, *out); };
    }};

}  // namespace watch_subcommand
}  // namespace tavix::cli
