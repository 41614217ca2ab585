/*
 * Declares the panel's command-line options and runs the panel from the parsed options until a
 * stop signal. Run checks the settings first, then opens the devices, gives each a service, and
 * puts the page watch, server and metrics on top. `services` owns the services while the other
 * parts borrow raw pointers, so shutdown stops the borrowers before the services go. `devices` and
 * `labels` share one index per device.
 */
#include "panel/panel_run.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "host/devices.h"
#include "host/port.h"
#include "options/exit_option.h"
#include "options/number_option.h"
#include "options/reconnect_option.h"
#include "panel/page_watch.h"
#include "panel/server.h"
#include "recording/file_access.h"
#include "recording/writer.h"
#include "service/device_service.h"
#include "stop_signal/stop_signal.h"

namespace tavix::panel {
namespace {

// Inputs 0 to 3 are sampled when no --channel or --channels says which.
constexpr int kDefaultInputs = 4;

// "127.0.0.1:8080", "[::1]:0", "0.0.0.0:80" into address and port.
std::pair<std::string, int> SplitListen(const std::string& text) {
  // The last colon divides the text, because an IPv6 address has colons of its own: "[::1]:0"
  // gives "[::1]" and "0". A colon in first place would mean an empty address and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw host::Error{host::kExitUsage,
                      "--listen wants ADDRESS:PORT, e.g. 127.0.0.1:8080"};
  }
  std::string address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // The port stays -1 unless the whole text after the colon is a number, so the one range test
  // below catches every failure. "80x" uses 2 of 3 characters and goes back to -1; an empty or
  // overflowing number throws and leaves -1.
  int port = -1;
  try {
    std::size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1) port = -1;
  } catch (const std::exception&) {
  }
  if (port < 0 || port > 65535) {
    throw host::Error{host::kExitUsage,
                      "--listen: the port must be from 0 to 65535"};
  }
  return {address, port};
}

}  // namespace

// The options are bound to the fields of `*o`, which must therefore live until the command line
// has been parsed. The values the fields hold now are the defaults, and capture_default_str puts
// them in the help.
void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  host::OnReconnect(cmd, &o->onReconnect);
  host::OnExitOption(cmd, &o->onExit);
  cmd->add_option("--safe-after", o->safeAfter,
                  "seconds a device whose outputs a page commanded may go "
                  "without any page following it before they go to the "
                  "channel file's safe values; 0: never")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  host::Numbers(cmd, "-p,--port", &o->ports,
                "serial port number, repeatable (as for the other "
                "subcommands)",
                host::kPortRange);
  cmd->add_option("-d,--device", o->devices,
                  "serial device file, repeatable, e.g. /dev/ttyUSB0");
  host::Number(cmd, "-b,--baud", &o->baud, "baud rate", host::kBaudRange)
      ->capture_default_str();
  cmd->add_option("-l,--listen", o->listen,
                  "ADDRESS:PORT to serve the page on; port 0 picks a "
                  "free one; any address but the loopback needs the "
                  "token shown in the printed address")
      ->capture_default_str();
  cmd->add_option("--allow-host", o->allowHosts,
                  "a further HOST:PORT that requests may name this "
                  "panel by, repeatable");
  cmd->add_flag("--token", o->token,
                "require the access token on the loopback address too");
  host::AddChannelOptions(cmd, &o->channels, "-c,--channel",
                          "analog input C[:RANGE] sampled from the start, "
                          "repeatable or by commas (0,1,2); default 0 to 3 "
                          "(the page changes them)");
  // Lets "0,1,2" count as three values. The option is looked up by name, so it has to be added
  // first.
  cmd->get_option("--channel")->delimiter(',');
  host::Number(cmd, "-s,--setting", &o->setting,
               "setting byte of those conversions (without --channels)",
               host::kSettingRange)
      ->capture_default_str();
  host::Number(cmd, "-r,--range", &o->range,
               "their input range where --channel gives none: 0: 0..5 V, "
               "1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V",
               host::kRangeRange)
      ->capture_default_str();
  // In milliseconds, up to one hour; fractions are allowed.
  cmd->add_option("--interval-ms", o->intervalMs,
                  "time between sweeps; 0: as fast as the device answers")
      ->check(CLI::Range(0.0, 3600e3))
      ->capture_default_str();
  cmd->add_option("--record-dir", o->recordDir,
                  "folder the recordings are written to (default "
                  "$XDG_DATA_HOME/tavix/recordings, else "
                  "~/.local/share/tavix/recordings)");
  metrics::AddMetricsOptions(cmd, &o->metrics);
}

namespace {

// A stream's event text of a catch-up read is a large buffer, freed once
// sent. glibc raises its mmap threshold past every large block freed, and
// from then on keeps such buffers in the heap of the stream's thread once
// freed; a fixed threshold has every one mapped on its own and given back
// to the system when freed.
void GiveLargeBuffersBack() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

// Blocks until the stop signal. Bad settings and a server that fails to start leave as
// host::Error.
void Run(const RunOptions& o, std::ostream& out, std::ostream& log) {
  // The threshold holds for the whole process, so it is set before any service or server exists.
  GiveLargeBuffersBack();
  const auto [address, port] = SplitListen(o.listen);
  // A bad channel file or folder is refused before any port is opened.
  PanelChannels channels;
  // Gives the setting and range to channels that don't state their own, and to the default inputs
  // further down.
  host::InputChannel defaults;
  defaults.analog.setting = o.setting;
  defaults.analog.range = o.range;
  channels.list = host::BuildChannelList(o.channels, defaults);
  channels.named = !o.channels.file.empty();
  if (!o.recordDir.empty()) {
    try {
      recording::CheckFolder(o.recordDir + "/recording");
    } catch (const recording::LogError& e) {
      throw host::Error{host::kExitError,
                        std::string("--record-dir: ") + e.what()};
    }
  }
  const host::StopSignal stop(host::BrokenPipe::kIgnored);
  std::vector<host::ChosenDevice> chosen = host::ChooseDevices(
      o.ports, o.devices, o.baud,
      [&log](const std::string& line) { log << "tavix: " << line << "\n"; });

  service::Schedule schedule;
  // An averaging input's conversions one after another, as tavix log reads
  // them (PanelChannels::For takes them as one reading).
  schedule.analog = host::SweepChannels(channels.list.inputs);
  // Without named inputs, channels 0 to 3 are swept, each a copy of the defaults with only its
  // number changed.
  if (channels.list.inputs.empty()) {
    for (int c = 0; c < kDefaultInputs; ++c) {
      schedule.analog.push_back(defaults.analog);
      schedule.analog.back().channel = c;
    }
  }
  // Converted to whole microseconds: 0.5 ms becomes 500, and anything finer is cut off. The
  // longest interval, 3,600,000,000 microseconds, is too large for a 32-bit int, hence long long.
  schedule.interval =
      std::chrono::microseconds(static_cast<long long>(o.intervalMs * 1000.0));

  std::vector<std::unique_ptr<service::DeviceService>> services;
  std::vector<service::DeviceService*> devices;
  std::vector<std::string> labels;
  for (host::ChosenDevice& d : chosen) {
    labels.push_back(host::ShortName(d.where));
    service::Options options;
    options.onReconnect = o.onReconnect;
    options.safe = host::SafeValuesOf(channels.list);
    options.alarms = host::AlarmsOf(channels.list);
    // The service takes over the target, so `d.target` must not be used after this.
    services.push_back(
        std::make_unique<service::DeviceService>(std::move(d.target), options));
    services.back()->SetSchedule(schedule);
    devices.push_back(services.back().get());
  }

  // Before the server, after it gone: its streams tell it.
  std::optional<PageWatch> watch;
  // No watch is made when the time is 0 or the channel list gives no safe values; settings.watch
  // then keeps its default.
  if (o.safeAfter > 0 && !host::SafeValuesOf(channels.list).empty()) {
    watch.emplace(
        devices, std::chrono::duration<double>(o.safeAfter),
        [&log](const std::string& line) { log << "tavix: " << line << "\n"; });
  }
  ServerSettings settings;
  if (watch) settings.watch = &*watch;
  settings.address = address;
  settings.port = port;
  settings.allowHosts = o.allowHosts;
  settings.requireToken = o.token;
  settings.channels = channels;
  settings.labels = labels;
  settings.recordDir = o.recordDir;
  Server server(devices, settings);
  try {
    server.Start();
  } catch (const std::exception& e) {
    throw host::Error{host::kExitError, e.what()};
  }

  // The inputs as the schedule sweeps them, for their latest values.
  std::vector<host::InputChannel> inputs = channels.list.inputs;
  // The schedule holds the default inputs in this case, so the metrics get the names "ch0" to
  // "ch3" and the same analog settings as the sweep.
  if (inputs.empty()) {
    for (const service::AnalogChannel& a : schedule.analog) {
      inputs.emplace_back();
      inputs.back().name = "ch" + std::to_string(a.channel);
      inputs.back().analog = a;
    }
  }
  metrics::Registry registry;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    registry.AddDevice({labels[i], devices[i], inputs});
  }
  auto endpoint = metrics::StartMetrics(
      o.metrics, registry,
      [&log](const std::string& line) { log << "tavix: " << line << "\n"; });
  // Printed only after Start, since port 0 is replaced by a free one there. std::endl flushes, so
  // a program reading the output through a pipe gets the address at once.
  out << server.url() << std::endl;
  for (const service::DeviceService* d : devices) {
    log << "tavix: serving " << d->name() << "\n";
  }
  log << "tavix: Ctrl-C stops the panel\n";
  stop.Wait();
  // The order from here on matters. The metrics endpoint and the server stop first, so that no
  // page can command an output after the exit action; the watch follows, since its deadlines use
  // the services. SafeOnExit still needs the services, so they are destroyed last.
  endpoint.reset();
  server.Stop();
  if (watch) watch->Stop();
  host::SafeOnExit(services, o.onExit, [&log](const std::string& line) {
    log << "tavix: " << line << "\n";
  });
  services.clear();  // closes every port
  log << "tavix: panel stopped, every port closed\n";
}

}  // namespace tavix::panel
