/*
 * Runs one logging session, from parsed options to summary and exit code. RunLog settles devices,
 * channels, times and output paths before any device is opened, then gives each device a service
 * that samples it and a DeviceLog that writes its file, with feeds and metrics where built in and
 * asked for. The calling thread polls their progress until all are done, one fails, a stop is
 * requested or the time is up. Whatever reads a service is stopped before the services are
 * destroyed, and the failures RunLog recognises leave it as LogFailure with an exit code.
 */
#include "logger/run_log.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "host/argument_ranges.h"
#include "host/devices.h"
#include "host/exit_codes.h"
#include "host/number.h"
#include "host/time_text.h"
#include "options/exit_option.h"
#include "options/number_option.h"
#include "options/reconnect_option.h"
#include "recording/device_log.h"
#include "recording/file_access.h"
#include "stop_signal/stop_signal.h"
#include "tavix.h"
#ifdef TAVIX_LOG_INFLUX
#include "host/host_name.h"
#include "influx/sample_feed.h"
#include "influx/writer.h"
#endif
#ifdef TAVIX_LOG_DATABASE
#include "database/database_log.h"
#endif

namespace tavix::logger {

using recording::Channels;
using recording::CheckFolder;
using recording::ColumnsOf;
using recording::CreateNew;
using recording::Describe;
using recording::DeviceLog;
using recording::DeviceLogSettings;
using recording::Exists;
using recording::FindFormat;
using recording::Format;
using recording::FormatNames;
using recording::LogError;
using recording::OutputPlan;
using recording::ParseRotation;
using recording::Progress;
using recording::Rotation;
using recording::RunMetadata;
using recording::WallClock;
using recording::WithLabel;

namespace {

using host::kExitError;
using host::kExitNoReply;
using host::kExitOpen;
using host::kExitUsage;

// Spent on each device in turn, so three devices that stay in the opening state can delay the main
// loop by about nine seconds.
constexpr auto kOpenWait = std::chrono::milliseconds(3000);
// Also the longest sleep between two looks at the stop signal in the main loop.
constexpr auto kTick = std::chrono::milliseconds(200);
// With --duration each device's log ends at the first sample taken after
// the end, having written every one before it; a device that gives none
// (gone, or slower than this) is stopped this long after the end.
constexpr double kEndWait = 1.0;

// Being noreturn, it can end a branch or a catch block without a return after it.
[[noreturn]] void Usage(const std::string& message) {
  throw LogFailure{kExitUsage, message};
}

// A device's position in the vector is also the index of its plan, service, log and final status
// in RunLog, so these vectors must keep the same order.
struct Device {
  std::string label;  // ShortName: "COM3", "ttyUSB0"; names its file
  service::Target target;
};

// The devices named, chosen as every front end chooses them; a log names
// its devices rather than recording whatever a scan finds.
std::vector<Device> Devices(const LogOptions& o) {
  if (o.devices.ports.empty() && o.devices.paths.empty()) {
    Usage("name a device: --port N or --device PATH");
  }
  std::vector<host::ChosenDevice> chosen;
  try {
    chosen = host::ChooseDevices(o.devices, [](const std::string&) {});
  } catch (const host::Error& e) {
    // The chooser's own exit code is passed on, so a failure to find a device need not end as a
    // usage error.
    throw LogFailure{e.exitCode, e.message};
  }
  std::vector<Device> devices;
  for (host::ChosenDevice& c : chosen) {
    devices.push_back({host::ShortName(c.where), std::move(c.target)});
  }
  // Each label is compared with the earlier ones only, so a pair is checked once. Equal labels
  // would give two logs the same output path, as the label is all that tells their paths apart.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[i].label == devices[j].label) {
        Usage("two devices would write files named " + devices[i].label);
      }
    }
  }
  return devices;
}

// The inputs to log; the file's alarms for the services to evaluate and its
// outputs' safe values, written when the log is stopped.
Channels ChannelsOf(const LogOptions& o, service::Alarms* alarms,
                    service::SafeValues* safe) {
  Channels c;
  c.digitalInputs = o.digitalInputs;
  // Remembered for later: without a channel file, RunLog takes the feeds' field names from the
  // generated column names.
  c.named = !o.channels.file.empty();
  try {
    const host::ChannelList list =
        host::BuildChannelList(o.channels, host::InputChannel{});
    c.inputs = list.inputs;
    if (c.digitalInputs) c.digitalLines = list.digitalInputs;
    // A file that names no input would leave the log a column of nothing.
    if (c.named && c.inputs.empty() && !c.digitalInputs) {
      throw host::Error{host::kExitUsage,
                        o.channels.file +
                            ": inputs: is empty: the log needs at least one "
                            "input (or --di)"};
    }
    *alarms = host::AlarmsOf(list);
    *safe = host::SafeValuesOf(list);
  } catch (const host::Error& e) {
    // Whatever code the error carries, a bad channel list ends as a usage error.
    Usage(e.message);
  }
  // c.analog holds the channels already passed, so 0, 2, 0 fails at the third. It also ends up in
  // the same order as c.inputs.
  for (const host::InputChannel& in : c.inputs) {
    for (const auto& other : c.analog) {
      if (other.channel == in.analog.channel) {
        Usage((c.named ? o.channels.file : std::string("--channel")) +
              ": channel " + std::to_string(in.analog.channel) +
              " is given twice");
      }
    }
    c.analog.push_back(in.analog);
  }
  // With nothing chosen, one default channel is logged, and it goes into both vectors to keep them
  // parallel. With digital inputs alone, both stay empty and no analog column appears.
  if (c.analog.empty() && !c.digitalInputs) {
    c.analog.push_back(service::AnalogChannel{});
    c.inputs.push_back(host::InputChannel{});
  }
  return c;
}

// The rate is the average since the start, not the current one: 50 rows after 10 s show as 5.0/s
// even if the device has just gone quiet.
std::string StatusLine(const std::vector<std::unique_ptr<DeviceLog>>& logs,
                       const std::vector<Device>& devices, double elapsed) {
  std::string line;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const Progress p = logs[i]->progress();
    // snprintf cuts a part at 199 characters rather than overrun the buffer. The file's path is
    // appended to the string outside it, so a long path is shown whole.
    char part[200];
    std::snprintf(part, sizeof part, "%s%s: %llu rows, %.1f/s, %llu gaps, %s",
                  i ? "; " : "", devices[i].label.c_str(),
                  static_cast<unsigned long long>(p.rows),
                  elapsed > 0 ? static_cast<double>(p.rows) / elapsed : 0.0,
                  static_cast<unsigned long long>(p.gaps),
                  p.connection.c_str());
    line += part;
    if (logs.size() == 1) line += ", " + p.file;
  }
  return line;
}

}  // namespace

// stod takes the longest number at the front and reports its length; the rest must be exactly a
// unit. So 15min is 15 and "min", giving 900 seconds, and 1.5h gives 5400.
double ParseDuration(const std::string& text) {
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    // stod throws both when there is no number and when it is out of range; 0 sends either case to
    // the one message below.
    used = 0;
  }
  const std::string unit = text.substr(used);
  // Factor 0 marks an unknown unit. Spaces are not skipped: "15 min" leaves " min" and is refused.
  const double factor = unit.empty() || unit == "s" ? 1
                        : unit == "min"             ? 60
                        : unit == "h"               ? 3600
                                                    : 0;
  // stod also accepts "inf" and "nan", which the isfinite test turns away. Zero must be refused
  // too, because RunLog uses a duration of 0 for no limit.
  if (used == 0 || factor == 0 || !std::isfinite(v) || v <= 0) {
    throw std::invalid_argument("--duration: '" + text +
                                "' is not a time (90, 90s, 15min, 8h)");
  }
  return v * factor;
}

// The options are bound to the fields of *o and filled when the command line is parsed, so *o must
// outlive the parse. The defaults shown in the help are the values the fields hold at this call.
void AddLogOptions(CLI::App* cmd, LogOptions* o) {
  host::OnReconnect(cmd, &o->onReconnect);
  host::OnExitOption(cmd, &o->onExit);
  host::AddDeviceOptions(cmd, &o->devices, "a file per device");
  host::AddChannelOptions(cmd, &o->channels, "-c,--channel",
                          "analog input CHANNEL[:RANGE], repeatable; with a "
                          "range (0..3) in millivolts, else codes; default 0 "
                          "unless --digital-inputs");
  cmd->add_flag("--digital-inputs,--di", o->digitalInputs,
                "log the digital inputs too");
  cmd->add_option("-t,--interval", o->interval,
                  "seconds from one sweep's start to the next; 0: as fast "
                  "as the device answers")
      ->check(host::FiniteSeconds())
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  // Kept so that --count can exclude it: a log ends by time or by rows, not by both.
  auto* duration = cmd->add_option("--duration", o->duration,
                                   "how long to log: 90, 90s, 15min, 8h");
  cmd->add_option("-n,--count", o->count, "rows to write per device")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 53))
      ->excludes(duration);
  cmd->add_option("-o,--output", o->output,
                  "the file (with several devices, each device's label is "
                  "added: run-COM3.csv)")
      ->required();
  // The help text and the check below draw on the same list, so a format added to FormatNames is
  // offered and accepted without a change here.
  std::string formats;
  for (const std::string& name : FormatNames()) {
    formats += (formats.empty() ? "" : " or ") + name;
  }
#ifndef TAVIX_LOG_HDF5
  formats += " (no hdf5: this build has no HDF5)";
#endif
  cmd->add_option("--format", o->format, formats)
      ->check(CLI::IsMember(FormatNames()))
      ->capture_default_str();
  cmd->add_option("--rotate", o->rotate,
                  "a new file at each UTC clock boundary (1h, 15min, 1min) "
                  "or at a size (100MB, 2KB; K = 1000, KiB = 1024)");
  cmd->add_flag("--append", o->append,
                "continue an existing --output (same columns) instead of "
                "refusing it");
#ifdef TAVIX_LOG_INFLUX
  auto* influx = cmd->add_option(
      "--influx", o->influx,
      "also write each sweep as InfluxDB line protocol to this HTTP write "
      "endpoint (http://HOST:PORT/write?db=NAME: InfluxDB 1.x, "
      "VictoriaMetrics), in batches, through a spool on disk");
  // Without --influx there is nothing to spool, so the parser rejects this option on its own.
  cmd->add_option("--influx-spool", o->influxSpool,
                  "the spool's folder (default: the output's name + "
                  "\".influx\"): what the endpoint has not yet taken, kept "
                  "for the next run")
      ->needs(influx);
#endif
#ifdef TAVIX_WITH_METRICS
  metrics::AddMetricsOptions(cmd, &o->metrics);
#endif
#ifdef TAVIX_LOG_DATABASE
  auto* database = cmd->add_option(
      "--database", o->database,
      "also write each value into PostgreSQL (postgresql://USER@HOST:PORT/DB, "
      "libpq's URI and environment; no password: PGPASSFILE), in batches, "
      "through a spool on disk");
  cmd->add_option("--database-spool", o->databaseSpool,
                  "the spool's folder (default: the output's name + "
                  "\".database\"): what the database has not committed, kept "
                  "for the next run")
      ->needs(database);
#endif
  // What this build has not, named as the tool names its missing
  // subcommands.
  std::vector<std::string> leftOut;
#ifndef TAVIX_LOG_INFLUX
  leftOut.push_back("--influx and --influx-spool (need cpp-httplib)");
#endif
#ifndef TAVIX_LOG_DATABASE
  leftOut.push_back("--database and --database-spool (need libpq)");
#endif
#ifndef TAVIX_WITH_METRICS
  leftOut.push_back("--metrics and --metrics-allow (need the metrics room)");
#endif
  // A build with everything in it leaves the footer unset; otherwise the entries are joined by
  // semicolons into one sentence.
  if (!leftOut.empty()) {
    std::string text;
    for (const std::string& l : leftOut) text += (text.empty() ? "" : "; ") + l;
    cmd->footer("Left out of this build: " + text + ".");
  }
}

// `out` receives the final summary, `status` the redrawn progress line (only when `live`) and the
// messages of a requested stop. It returns normally only if no log failed and each device wrote at
// least one row.
void RunLog(const LogOptions& o, std::ostream& out, std::ostream& status,
            bool live) {
  std::vector<Device> devices = Devices(o);
  service::Alarms alarms;
  service::SafeValues safe;
  const Channels channels = ChannelsOf(o, &alarms, &safe);
  // 0 means no limit here, in the main loop's end test and in what the logs and feeds are given.
  double duration = 0;
  Rotation rotation;
  try {
    if (!o.duration.empty()) duration = ParseDuration(o.duration);
    if (!o.rotate.empty()) rotation = ParseRotation(o.rotate);
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  if (o.append && rotation.kind != Rotation::Kind::kNone) {
    Usage("--append continues one file; a rotation starts new ones");
  }
  const Format* format = FindFormat(o.format);
  std::vector<OutputPlan> plans;
  for (const Device& d : devices) {
    OutputPlan p{devices.size() > 1 ? WithLabel(o.output, d.label) : o.output,
                 format, rotation, o.append};
    // Refused before any device is opened.
    try {
      CheckFolder(p.path);
      // Only a plain output must not exist yet: --append continues the file, and a rotation skips
      // this test. CreateNew is reached only for a file that is already there, so this pass leaves
      // no empty files behind if a later device's path is refused.
      if (!o.append && rotation.kind == Rotation::Kind::kNone &&
          Exists(p.path)) {
        CreateNew(p.path);  // throws its message
      }
    } catch (const LogError& e) {
      throw LogFailure{kExitError, e.what()};
    }
    plans.push_back(p);
  }

#ifdef TAVIX_LOG_INFLUX
  // Declared before the feeds, which are given its raw pointer: locals are destroyed in reverse
  // order, so the writer outlives them on an exception too.
  std::unique_ptr<influx::Writer> influxWriter;
  if (!o.influx.empty()) {
    influx::WriterSettings ws;
    try {
      ws.endpoint = influx::ParseEndpoint(o.influx);
    } catch (const std::invalid_argument& e) {
      Usage(e.what());
    }
    // Built from the output as given, without a device label: run.csv gives run.csv.influx, one
    // spool shared by all the devices.
    ws.spool = o.influxSpool.empty() ? o.output + ".influx" : o.influxSpool;
    try {
      influxWriter = std::make_unique<influx::Writer>(
          ws, [](const std::string& line) { std::cerr << line + "\n"; });
    } catch (const std::runtime_error& e) {
      throw LogFailure{kExitError, e.what()};
    }
  }
#endif

#ifdef TAVIX_LOG_DATABASE
  std::unique_ptr<database::DatabaseLog> databaseLog;
  if (!o.database.empty()) {
    try {
      // An unusable address is a usage error, any other failure to start an ordinary one.
      // invalid_argument does not derive from runtime_error, so neither handler below hides the
      // other.
      databaseLog = std::make_unique<database::DatabaseLog>(
          o.database,
          o.databaseSpool.empty() ? o.output + ".database" : o.databaseSpool,
          [](const std::string& line) { std::cerr << line + "\n"; });
    } catch (const std::invalid_argument& e) {
      Usage(e.what());
    } catch (const std::runtime_error& e) {
      throw LogFailure{kExitError, e.what()};
    }
  }
#endif

  // Set up before the services, so that a stop requested while the devices are still opening
  // already cuts the wait short.
  const host::StopSignal stop(host::BrokenPipe::kIgnored);
  // The session's zero: elapsed time, the duration and each service's offset are counted from here
  // on the service's clock. The wall time is taken right after it, for the metadata.
  const auto started = service::Clock::now();
  const auto startedWall = WallClock::now();
  std::vector<std::unique_ptr<service::DeviceService>> services;
  service::Schedule schedule;
  schedule.analog = host::SweepChannels(channels.inputs);
  schedule.digitalInputs = channels.digitalInputs;
  // Rounded rather than truncated, since most decimal fractions have no exact binary form and
  // could lose a microsecond: 0.1 s becomes 100000.
  schedule.interval = std::chrono::microseconds(std::llround(o.interval * 1e6));
  for (const Device& d : devices) {
    service::Options options;
    options.onReconnect = o.onReconnect;
    options.alarms = alarms;
    options.safe = safe;
    services.push_back(
        std::make_unique<service::DeviceService>(d.target, options));
    services.back()->SetSchedule(schedule);
  }
  // Declared after the services because each log is given a raw pointer to one: if a later log
  // cannot be created, the logs already made are destroyed first.
  std::vector<std::unique_ptr<DeviceLog>> logs;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    service::DeviceService& s = *services[i];
    // The identity goes into the file's metadata: wait for the first open.
    service::Status st = s.status();
    const auto until = service::Clock::now() + kOpenWait;
    // Leaves at the first state other than opening, at the deadline or on a stop. None of these is
    // an error yet: the log is created all the same, and a device that gave no rows is reported
    // after the main loop.
    while (st.connection == service::Connection::kOpening &&
           service::Clock::now() < until && !stop.Requested()) {
      st = s.WaitForChange(st.generation, kTick);
    }
    DeviceLogSettings ds;
    ds.channels = channels;
    ds.interval = o.interval;
    ds.count = o.count;
    ds.until = duration;
    ds.output = plans[i];
    ds.layout.device = devices[i].label;
    ds.layout.values = ColumnsOf(channels);
    ds.layout.metadata = RunMetadata(s, st, channels, o.interval, startedWall);
    ds.layout.metadata["baud"] = o.devices.baud;
    ds.time.serviceWall = s.startedWall();
    // How long after the session's zero this service started: 20 ms gives 0.02. The feeds get the
    // same difference, so file and feeds place the end of the duration at the same moment.
    ds.time.serviceToLogger =
        std::chrono::duration<double>(s.started() - started).count();
    try {
      logs.push_back(std::make_unique<DeviceLog>(&s, std::move(ds)));
    } catch (const LogError& e) {
      throw LogFailure{kExitError, e.what()};
    }
  }

#ifdef TAVIX_LOG_INFLUX
  std::vector<std::unique_ptr<influx::SampleFeed>> feeds;
#ifdef TAVIX_LOG_DATABASE
  // A plain bool in either build, so the conditions below compile without naming databaseLog where
  // it does not exist.
  const bool database = databaseLog != nullptr;
#else
  const bool database = false;
#endif
  if (influxWriter || database) {
    const std::string hostName = host::HostName();
    // The fields are named as the file's columns are.
    std::vector<host::InputChannel> fields = channels.inputs;
    // This relies on ColumnsOf listing the analog inputs first and in the order of
    // channels.inputs; any digital columns must come after them.
    if (!channels.named) {
      const std::vector<recording::ValueColumn> columns =
          recording::ColumnsOf(channels);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].name = columns[i].name;
      }
    }
    for (std::size_t i = 0; i < devices.size() && database; ++i) {
#ifdef TAVIX_LOG_DATABASE
      databaseLog->Feed(services[i].get(), devices[i].label, hostName, fields,
                        influx::FeedWindow{0,
                                           std::chrono::duration<double>(
                                               services[i]->started() - started)
                                               .count(),
                                           duration, o.count});
#endif
    }
    for (std::size_t i = 0; i < devices.size() && influxWriter; ++i) {
      feeds.push_back(std::make_unique<influx::SampleFeed>(
          services[i].get(), influx::DeviceSeries(devices[i].label, hostName),
          fields,
          influx::FeedWindow{
              0,
              std::chrono::duration<double>(services[i]->started() - started)
                  .count(),
              duration, o.count},
          influxWriter.get()));
    }
  }
#endif

#ifdef TAVIX_WITH_METRICS
  // The registry and its callbacks refer to the services, logs and writer without owning them, and
  // may be read from the endpoint's thread. The vectors must therefore stay unchanged until the
  // endpoint is reset.
  metrics::Registry registry;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    registry.AddDevice({devices[i].label, services[i].get(), channels.inputs});
  }
  // Progress is taken once per log for all three families, so a device's rows, gaps and events in
  // one answer come from the same snapshot.
  registry.AddOwn([&logs, &devices](metrics::Exposition& e) {
    std::vector<Progress> p;
    for (const auto& l : logs) p.push_back(l->progress());
    // The member pointer picks the counter, so a further family of the same shape needs only one
    // more call below.
    const auto each = [&](const char* name, const char* help,
                          std::uint64_t Progress::*field) {
      e.Family(name, help, metrics::Type::kCounter);
      for (std::size_t i = 0; i < p.size(); ++i) {
        e.Sample(name, {{"device", devices[i].label}}, p[i].*field);
      }
    };
    each("tavix_log_rows_total", "Rows written to the files", &Progress::rows);
    each("tavix_log_gaps_total", "Gap records written", &Progress::gaps);
    each("tavix_log_events_total", "Event records written", &Progress::events);
  });
#ifdef TAVIX_LOG_INFLUX
  if (influxWriter) {
    registry.AddOwn([&influxWriter](metrics::Exposition& e) {
      const influx::WriterCounts c = influxWriter->counts();
      e.Family("tavix_log_influx_lines_total",
               "Lines of line protocol by what became of them",
               metrics::Type::kCounter);
      e.Sample("tavix_log_influx_lines_total", {{"outcome", "sent"}}, c.sent);
      e.Sample("tavix_log_influx_lines_total", {{"outcome", "dropped"}},
               c.dropped);
      e.Sample("tavix_log_influx_lines_total", {{"outcome", "refused"}},
               c.refused);
      e.Family("tavix_log_influx_spooled_batches",
               "Batches waiting on disk for the endpoint",
               metrics::Type::kGauge);
      e.Sample("tavix_log_influx_spooled_batches", {},
               static_cast<std::uint64_t>(c.spooled));
    });
  }
#endif
  auto endpoint = metrics::StartMetrics(
      o.metrics, registry,
      // Also from the endpoint's thread: one write, as the influx writer's.
      [](const std::string& line) {
        std::cerr << "tavix log: " + line + "\n";
      });
#endif

  std::string failure;
  for (;;) {
    std::this_thread::sleep_for(kTick);
    const double elapsed =
        std::chrono::duration<double>(service::Clock::now() - started).count();
    bool allDone = true;
    for (const auto& l : logs) {
      const Progress p = l->progress();
      // The first error found is kept and ends the session for all the devices, not just for the
      // one that failed.
      if (!p.error.empty() && failure.empty()) failure = p.error;
      allDone = allDone && p.done;
    }
    // The carriage return and erase sequence clear the old line first, so a shorter one leaves no
    // remains of it.
    if (live)
      status << "\r\033[K" << StatusLine(logs, devices, elapsed) << std::flush;
    // Logs that reach their count or duration report done by themselves. The last test is for a
    // device gone silent: with --duration 90 the loop gives up at 91 s.
    if (!failure.empty() || allDone || stop.Requested() ||
        (duration > 0 && elapsed >= duration + kEndWait)) {
      break;
    }
  }
  if (live) status << "\r\033[K" << std::flush;
#ifdef TAVIX_WITH_METRICS
  endpoint.reset();  // before what it reads goes
#endif
  // Measured before anything is stopped, so the time spent shutting down does not count as logging
  // time in the summary.
  const double elapsed =
      std::chrono::duration<double>(service::Clock::now() - started).count();
  // Only a requested stop comes here, not a log that reached its count or duration. It must
  // precede services.clear(), since it works through the live services.
  if (stop.Requested()) {
    host::SafeOnExit(services, o.onExit, [&status](const std::string& line) {
      status << "tavix log: " << line << "\n";
    });
  }
  // The logs stop while their services still exist; the objects stay, because the summary asks
  // them for progress, jitter and paths.
  for (auto& l : logs) l->Stop();
#ifdef TAVIX_LOG_INFLUX
  for (auto& f : feeds) f->Stop();
#endif
#ifdef TAVIX_LOG_DATABASE
  if (databaseLog) databaseLog->Stop();
#endif
  // Copied out now because the reason for a device without samples is needed after the services
  // are gone.
  std::vector<service::Status> last;
  for (const auto& s : services) last.push_back(s->status());
  // From here on the logs' service pointers dangle: only results the logs hold themselves may be
  // asked for.
  services.clear();
  // A device that never gave a sample fails the run, on every stream, with
  // the service's reason: "0 rows" alone says nothing of why.
  int exitStatus = kExitError;
  // Skipped when a log has already failed, so that error keeps its message and the general exit
  // code. Otherwise the first device without rows decides both.
  for (std::size_t i = 0; i < logs.size() && failure.empty(); ++i) {
    if (logs[i]->progress().rows > 0) continue;
    const service::Status& st = last[i];
    // Only the first line of the reason is used; without a line break find returns npos and substr
    // takes the whole text.
    failure = devices[i].label + ": no sample was read: " +
              st.connectionText.substr(0, st.connectionText.find('\n'));
    // A connection that is up but gave no sample counts as no reply, like one that reports so
    // itself; any other state counts as a failure to open.
    exitStatus = st.connection == service::Connection::kNoReply ||
                         st.connection == service::Connection::kUp
                     ? kExitNoReply
                     : kExitOpen;
  }
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const Progress p = logs[i]->progress();
    // Catches an error that first showed while the logs were stopping. The exit status is then
    // still the general one, as it changes only together with a failure text.
    if (!p.error.empty() && failure.empty()) failure = p.error;
    out << devices[i].label << ": " << p.rows << " rows in "
        << std::round(elapsed * 10) / 10 << " s, " << p.gaps << " gaps, "
        << p.events << " events; " << Describe(logs[i]->jitter()) << "\n";
    for (const std::string& path : logs[i]->paths())
      out << "  " << path << "\n";
  }
#ifdef TAVIX_LOG_INFLUX
  // Stopped only after the feeds, so no more lines are added and the counts printed are final.
  if (influxWriter) {
    influxWriter->Stop();
    const influx::WriterCounts c = influxWriter->counts();
    // The total includes lines an earlier run left in the spool: 900 new and 100 old with 950 sent
    // reads "950 of 1000".
    out << "influx: " << c.sent << " of " << c.lines + c.earlier
        << " lines sent";
    if (c.earlier > 0) {
      out << ", " << c.earlier << " of them left by an earlier run";
    }
    // Batches still waiting are reported but do not fail the run; nor do the lost and refused
    // lines below.
    if (c.spooled > 0) {
      out << ", " << c.spooled << " batches wait in the spool for the next run";
    }
    if (c.dropped > 0) out << ", " << c.dropped << " lost to a full spool";
    if (c.refused > 0) out << ", " << c.refused << " refused by the endpoint";
    out << "\n";
  }
#endif
#ifdef TAVIX_LOG_DATABASE
  if (databaseLog) out << databaseLog->Summary() << "\n";
#endif
  out << std::flush;
  // Thrown last, so a failed run still prints and flushes its full summary, including the files it
  // did write.
  if (!failure.empty()) throw LogFailure{exitStatus, failure};
}

}  // namespace tavix::logger
