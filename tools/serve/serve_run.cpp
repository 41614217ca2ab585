/*
 * Turns one set of options into running device services with a log, a Modbus server and a SCPI
 * server on top, as asked for. AddRunOptions binds the command line to RunOptions, which may
 * instead name a file for ReadConfig. Run checks options and the channel file before it chooses
 * devices, creates a service for each, starts the front ends and waits for the stop signal. It
 * then takes things down in a fixed order: front ends, exit state, services. Front ends reach the
 * services through plain pointers, so the services have to go last.
 */
#include "serve/serve_run.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <utility>

#include "host/channels.h"
#include "host/devices.h"
#include "host/exit_codes.h"
#include "host/number.h"
#include "host/port.h"
#include "host/served_device.h"
#include "options/channel_options.h"
#include "options/exit_option.h"
#include "serve/serve_config.h"
#include "serve/serve_log.h"
#include "service/device_service.h"
#include "stop_signal/stop_signal.h"
#ifdef TAVIX_SERVE_MODBUS
#include "modbus/run.h"
#endif
#ifdef TAVIX_SERVE_SCPI
#include "scpi/scpi_run.h"
#endif

namespace tavix::serve {
namespace {

[[noreturn]] void Usage(const std::string& message) {
  throw host::Error{host::kExitUsage, message};
}

// A front end started: stopped by its destructor.
using Started = std::shared_ptr<void>;

#ifdef TAVIX_SERVE_MODBUS
// Copies field by field: an option added for the Modbus server must be copied here too, or the
// server runs with its own default. Devices and the exit choice stay with Run.
modbus::RunOptions ModbusOptions(const RunOptions& o) {
  modbus::RunOptions m;
  m.listen = o.modbus;
  m.channels.file = o.channels;
  m.interval = o.interval;
  m.unitId = o.modbusUnitId;
  m.allow = o.allow;
  m.readOnly = o.readOnly;
  m.commTimeout = o.modbusCommTimeout;
  return m;
}
#endif

#ifdef TAVIX_SERVE_SCPI
scpi::RunOptions ScpiOptions(const RunOptions& o) {
  scpi::RunOptions s;
  s.listen = o.scpi;
  s.channels = o.channels;
  s.allow = o.allow;
  s.readOnly = o.readOnly;
  return s;
}
#endif

// A server's ADDRESS:PORT, checked before a device opens, by the option
// that gave it.
void CheckListen(const std::string& option, const std::string& listen) {
  if (listen.empty()) return;
  // The last colon, so that an IPv6 address such as [::1]:502 is split at its port. Only the port
  // is checked here, and 0 is accepted.
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) Usage(option + ": give ADDRESS:PORT");
  host::ReadNumber(option + " port", listen.substr(colon + 1),
                   host::Range{0, 65535});
}

// The inputs every front end samples: the channel file's, each at its
// range (0 when it gives none, as the Modbus server reads them).
std::vector<host::InputChannel> Inputs(const host::ChannelList& list) {
  // Works on a copy, as `list` is the caller's. Run gives the result to both the schedule and the
  // log, so the two agree on channels and ranges.
  std::vector<host::InputChannel> inputs = list.inputs;
  for (host::InputChannel& in : inputs) {
    if (!in.analog.range) in.analog.range = 0;
  }
  return inputs;
}

// The one schedule of every device, set here before any front end starts:
// the Modbus server sets the same one (its inputs, --interval, the digital
// inputs), and no other front end sets any.
service::Schedule Sampling(const RunOptions& o,
                           const std::vector<host::InputChannel>& inputs) {
  // isfinite is needed for NaN, which would pass both comparisons and reach llround, where it has
  // no defined result.
  if (!std::isfinite(o.interval) || o.interval < 0 || o.interval > 86400) {
    Usage("--interval: 0 to 86400 seconds");
  }
  service::Schedule s;
  s.analog = host::SweepChannels(inputs);
  s.digitalInputs = true;
  // Rounded to whole microseconds: 0.1 s becomes 100000, and anything under half a microsecond
  // becomes 0, which means as fast as the device answers.
  s.interval = std::chrono::microseconds(std::llround(o.interval * 1e6));
  return s;
}

// Writes what a front end printed, each line after "NAME: ".
void Relay(const std::string& name, const std::string& lines,
           std::ostream& out) {
  // A last line without a newline is still written, and empty text writes nothing. Run calls this
  // once the server's constructor has returned, so a failed start relays no lines.
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    out << name << ": " << line << '\n';
  }
  out.flush();
}

}  // namespace

// CLI11 keeps pointers into `o` and writes through them when it parses, so `o` must live until
// then.
void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  host::AddDeviceOptions(cmd, &o->devices,
                         "with neither --port nor --device every device a "
                         "scan finds");
  cmd->add_option("--channels", o->channels, "channel file, every front end's");
  cmd->add_option("--interval", o->interval,
                  "seconds between sweeps, the one schedule of every front "
                  "end; 0: as fast as the device answers")
      ->capture_default_str();
  host::OnExitOption(cmd, &o->onExit);
  cmd->add_option("--allow", o->allow,
                  "network that may connect to any server, CIDR "
                  "(192.168.1.0/24), repeatable; others are closed at once");
  cmd->add_flag("--read-only", o->readOnly,
                "every server refuses what changes the device");
#ifdef TAVIX_SERVE_MODBUS
  cmd->add_option("--modbus", o->modbus, "serve Modbus TCP on ADDRESS:PORT");
  cmd->add_option("--modbus-unit-id", o->modbusUnitId,
                  "the Modbus unit id of the first device")
      ->check(CLI::Range(1, 247))
      ->capture_default_str();
  cmd->add_option("--modbus-comm-timeout", o->modbusCommTimeout,
                  "seconds without a Modbus request after which the outputs "
                  "go to the channel file's safe values; 0: never")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
#endif
  cmd->add_option("--log", o->log,
                  "write the samples to FILE as tavix log does (more "
                  "devices: each with its name)");
  cmd->add_option("--log-format", o->logFormat, "csv, or hdf5 where built")
      ->capture_default_str();
#ifdef TAVIX_SERVE_SCPI
  cmd->add_option("--scpi", o->scpi, "serve SCPI on ADDRESS:PORT; one device");
#endif
  // What this build has not, as the tool names its missing subcommands.
  std::string leftOut;
#ifndef TAVIX_SERVE_MODBUS
  leftOut +=
      "--modbus, --modbus-unit-id and --modbus-comm-timeout (need "
      "libmodbus)";
#endif
#ifndef TAVIX_SERVE_SCPI
  leftOut += std::string(leftOut.empty() ? "" : "; ") +
             "--scpi (needs the "
             "SCPI server)";
#endif
  if (!leftOut.empty()) cmd->footer("Left out of this build: " + leftOut + ".");
  // The file gives every option, or the command line does: never half.
  CLI::Option* config =
      cmd->add_option("--config", o->config,
                      "FILE: every option above as one JSON object, checked "
                      "whole at start; alone");
  // Covers the options present at this moment, so --config has to be added last; one added later
  // could be combined with it. --help stays usable beside --config, and an option cannot exclude
  // itself.
  for (CLI::Option* other : cmd->get_options()) {
    if (other != config && other->get_name() != "--help") {
      config->excludes(other);
    }
  }
}

void Run(const RunOptions& o, std::ostream& out, host::LineLog& log) {
  if (!o.config.empty()) {
    Run(ReadConfig(o.config), out, log);  // a file's options name no file
    return;
  }
  if (o.modbus.empty() && o.scpi.empty() && o.log.empty()) {
    Usage("name at least one front end: --modbus, --scpi or --log");
  }
  CheckListen("--modbus", o.modbus);
  CheckListen("--scpi", o.scpi);
  host::ChannelOptions channelOptions;
  channelOptions.file = o.channels;
  const host::ChannelList list =
      host::BuildChannelList(channelOptions, host::InputChannel{});
  const service::SafeValues safe = host::SafeValuesOf(list);
  const std::vector<host::InputChannel> inputs = Inputs(list);
  const service::Schedule schedule = Sampling(o, inputs);
  std::vector<host::ChosenDevice> chosen = host::ChooseDevices(
      o.devices, [&log](const std::string& line) { log.Write(line); });
  // The number is known only after ChooseDevices, since a scan may find none or several;
  // served.front() below relies on there being exactly one.
  if (!o.scpi.empty() && chosen.size() != 1) {
    Usage("--scpi serves one device; " + std::to_string(chosen.size()) +
          " were given or found: name one with --port or --device");
  }

  // Declared ahead of the services, so it is destroyed after them, on a normal return and on a
  // throw alike.
  const host::StopSignal stop(host::BrokenPipe::kIgnored);
  auto say = [&log](const std::string& line) { log.Write(line); };
  host::Services services;
  // Holds plain pointers to what `services` owns. They stay valid as that vector grows, because
  // only the unique_ptrs move, not the services.
  host::ServedDevices served;
  for (const host::ChosenDevice& device : chosen) {
    service::Options options;
    options.safe = safe;
    options.alarms = host::AlarmsOf(list);
    // Lost and back, once for every front end; a safe state's outcome is
    // said by GoSafeAll.
    options.onEvent =
        [&log, who = host::Label(device.where)](const service::Event& e) {
          if (e.kind == service::EventKind::kSafeState) return;
          log.Write(who + ": " + service::EventName(e.kind) + ": " + e.text);
        };
    services.push_back(std::make_unique<service::DeviceService>(
        device.target, std::move(options)));
    services.back()->SetSchedule(schedule);
    served.push_back({services.back().get(), device.where});
  }
  // Started in order, stopped in reverse: a failure to start stops those
  // already started.
  std::vector<Started> started;
  // Pops one by one because a vector's own destruction does not promise last-to-first order.
  auto stopAll = [&started] {
    while (!started.empty()) started.pop_back();
  };
  try {
    if (!o.log.empty()) {
      // The log starts first and so stops last: it still runs while the servers shut down.
      auto files = std::make_shared<ServeLog>(
          o.log, o.logFormat, inputs, !o.channels.empty(), o.interval, served);
      for (const std::string& file : files->Files())
        out << "log: " << file << '\n';
      out.flush();
      // The shared_ptr<void> keeps ServeLog's own deleter. Once `files` goes out of scope, this
      // entry is the sole owner and popping it stops the log.
      started.push_back(files);
    }
#ifdef TAVIX_SERVE_MODBUS
    if (!o.modbus.empty()) {
      std::ostringstream lines;
      started.push_back(std::make_shared<modbus::Serving>(ModbusOptions(o),
                                                          served, lines, log));
      Relay("modbus", lines.str(), out);
    }
#endif
#ifdef TAVIX_SERVE_SCPI
    if (!o.scpi.empty()) {
      std::ostringstream lines;
      started.push_back(std::make_shared<scpi::Serving>(
          ScpiOptions(o), served.front(), lines, log));
      Relay("scpi", lines.str(), out);
    }
#endif
  } catch (...) {
    // Stops what did start, in order, before unwinding destroys the services. SafeOnExit is not
    // reached on this path.
    stopAll();
    throw;
  }
  stop.Wait();
  say("stopping");
  // Front ends go first, so none of them can change an output after SafeOnExit has acted.
  // SafeOnExit in turn needs the services alive, hence the clear after it.
  stopAll();
  host::SafeOnExit(services, o.onExit, say);
  services.clear();
}

}  // namespace tavix::serve
