/*
 * Builds the Modbus server from the command line's options and runs it until a signal. Run checks
 * the options, chooses the devices, makes a DeviceService for each and hands them to Serving,
 * which puts the unit ids, the Handler, the Server and the metrics endpoint on top. The parts in
 * Serving::State point at one another, so they are built from the devices upwards and taken down
 * in a set order. Run ends serving before it applies the exit setting.
 */
#include "modbus/run.h"

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "host/argument_ranges.h"
#include "host/channels.h"
#include "host/deadlines.h"
#include "host/devices.h"
#include "host/exit_codes.h"
#include "host/number.h"
#include "host/port.h"
#include "host/safe_state.h"
#include "modbus/server.h"
#include "modbus/service_device.h"
#include "options/exit_option.h"
#include "service/device_service.h"
#include "stop_signal/stop_signal.h"
#include "tavix.h"

namespace tavix::modbus {
namespace {

// The unit ids Modbus gives devices: 0 is the broadcast, 248-255 reserved.
constexpr int kFirstUnitId = 1;
constexpr int kLastUnitId = 247;

[[noreturn]] void Usage(const std::string& message) {
  throw RunError{host::kExitUsage, message};
}

std::vector<host::ChosenDevice> Devices(const RunOptions& o,
                                        host::LineLog& log) {
  std::vector<host::ChosenDevice> devices = host::ChooseDevices(
      o.devices, [&log](const std::string& line) { log.Write(line); });
  // Checked as soon as the number of devices is known, before Run makes a service for any of them.
  CheckUnitIds(o, devices.size());
  return devices;
}

// The inputs to sample, in order: the channel file's, else --channel's.
std::vector<host::InputChannel> Inputs(const host::ChannelList& list) {
  std::vector<host::InputChannel> inputs = list.inputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Each input is compared with those before it, so the error names the channel at its second
    // mention.
    for (std::size_t j = 0; j < i; ++j) {
      if (inputs[j].analog.channel == inputs[i].analog.channel) {
        Usage("channel " + std::to_string(inputs[i].analog.channel) +
              " is given twice");
      }
    }
    // Without a range the float is millivolts at range 0.
    if (!inputs[i].analog.range) inputs[i].analog.range = 0;
  }
  return inputs;
}

service::Schedule Sampling(const RunOptions& o,
                           const std::vector<host::InputChannel>& inputs) {
  service::Schedule s;
  // An averaging input's conversions one after another (channels.h).
  s.analog = host::SweepChannels(inputs);
  s.digitalInputs = true;
  // isfinite is needed because NaN fails both comparisons and would reach llround. An interval of
  // 0.1 becomes 100000 microseconds.
  if (!std::isfinite(o.interval) || o.interval < 0 || o.interval > 86400) {
    Usage("--interval: 0 to 86400 seconds");
  }
  s.interval = std::chrono::microseconds(std::llround(o.interval * 1e6));
  return s;
}

// "unit 1 port 3 (/dev/ttyS2)": how the output and the reports name it.
std::string UnitLabel(std::uint8_t unit, const host::PortTarget& where) {
  return "unit " + std::to_string(unit) + " " + host::Label(where);
}

// The cast loses nothing once CheckUnitIds has passed, as the highest id is then 247.
std::uint8_t UnitOf(const RunOptions& o, std::size_t i) {
  return static_cast<std::uint8_t>(o.unitId + static_cast<int>(i));
}

ServerSettings Listening(const RunOptions& o) {
  ServerSettings s;
  const auto colon = o.listen.rfind(':');
  if (colon == std::string::npos) Usage("--listen: give ADDRESS:PORT");
  s.host = o.listen.substr(0, colon);
  s.port = host::ReadNumber("--listen port", o.listen.substr(colon + 1),
                            host::Range{0, 65535});
  try {
    for (const std::string& a : o.allow)
      s.allow.push_back(host::ParseNetwork(a));
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  s.maxClients = o.maxClients;
  s.maxPerAddress = o.maxPerAddress;
  // Rounded to whole milliseconds: 0.1 s, the least the option takes, is 100.
  s.idleTimeout = std::chrono::milliseconds(std::llround(o.idleTimeout * 1000));
  return s;
}

}  // namespace

// CLI11 keeps pointers into *o and writes through them while it parses, so *o must outlive the
// parse. Where the default is captured, the value *o holds at this call is the one the help shows.
void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  host::AddDeviceOptions(cmd, &o->devices,
                         "with neither --port nor --device every device a "
                         "scan finds, each a unit");
  cmd->add_option("--listen", o->listen,
                  "ADDRESS:PORT to listen on (port 0: a free one); other "
                  "than loopback it needs --allow")
      ->capture_default_str();
  host::AddChannelOptions(cmd, &o->channels, "--channel",
                          "analog input to sample, repeatable: "
                          "CHANNEL[:RANGE], the range (0..3, default 0) for "
                          "its millivolts");
  // Has no range check here, unlike the other numbers: Sampling checks it.
  cmd->add_option("--interval", o->interval,
                  "seconds between sweeps; 0: as fast as the device answers")
      ->capture_default_str();
  cmd->add_option("--unit-id", o->unitId,
                  "unit id of the first device; the next ones count on")
      ->check(CLI::Range(kFirstUnitId, kLastUnitId))
      ->capture_default_str();
  cmd->add_option("--allow", o->allow,
                  "network that may connect, CIDR (192.168.1.0/24), "
                  "repeatable; others are closed at once");
  cmd->add_flag("--read-only", o->readOnly,
                "answer every write to the device with an exception");
  cmd->add_option("--max-clients", o->maxClients,
                  "connections at once; more are refused")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  cmd->add_option("--max-per-address", o->maxPerAddress,
                  "connections at once from one client address, so that one "
                  "host cannot take every slot")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  cmd->add_option("--idle-timeout", o->idleTimeout,
                  "seconds a connection may send nothing before it is closed")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
  host::OnExitOption(cmd, &o->onExit);
  cmd->add_option("--comm-timeout", o->commTimeout,
                  "seconds without a request from any client after which "
                  "the outputs go to the channel file's safe values; 0: "
                  "never")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  metrics::AddMetricsOptions(cmd, &o->metrics);
}

void CheckUnitIds(const RunOptions& o, std::size_t count) {
  // The first id counts as one of them: --unit-id 246 with two devices ends at 247 and passes,
  // with three it would need 248. The sum is made in int, as a byte would wrap round past 255.
  const int last = o.unitId + static_cast<int>(count) - 1;
  if (last > kLastUnitId) {
    Usage("--unit-id " + std::to_string(o.unitId) + ": " +
          std::to_string(count) + " devices need unit ids up to " +
          std::to_string(last) + ", past " + std::to_string(kLastUnitId));
  }
}

// Kept on the heap, so the callbacks' references to it and its members stay good. When the
// constructor throws, ~Serving does not run and the members go in reverse order of declaration:
// the endpoint before the registry and the server, the server before the handler, the deadlines
// and the devices. A new member has to fit into that order.
struct Serving::State {
  std::vector<service::DeviceService*> services;
  std::vector<std::unique_ptr<ServiceDevice>> devices;
  std::vector<Unit> units;
  std::optional<host::Deadlines> loss;
  std::unique_ptr<Handler> handler;
  std::unique_ptr<Server> server;
  metrics::Registry registry;
  std::unique_ptr<metrics::Endpoint> endpoint;
  host::Say say;
};

// Checks the options itself, as a caller need not come through Run. The services and the log must
// outlive this object, which keeps only pointers and references to them.
Serving::Serving(const RunOptions& o, const host::ServedDevices& devices,
                 std::ostream& out, host::LineLog& log)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  const host::ChannelList list =
      host::BuildChannelList(o.channels, host::InputChannel{});
  const std::vector<host::InputChannel> inputs = Inputs(list);
  const service::Schedule schedule = Sampling(o, inputs);
  ServerSettings settings = Listening(o);
  CheckUnitIds(o, devices.size());
  st.say = [&log](const std::string& line) { log.Write(line); };
  for (std::size_t i = 0; i < devices.size(); ++i) {
    st.services.push_back(devices[i].service);
    // Each device sits behind its own unique_ptr, so the pointer its unit takes stays valid while
    // the vector grows.
    st.devices.push_back(
        std::make_unique<ServiceDevice>(*devices[i].service, schedule, inputs));
    st.units.push_back({UnitOf(o, i), st.devices.back().get()});
  }
  // Every request puts the deadline off; once it passes, the outputs go
  // safe, and the next request arms it again.
  if (o.commTimeout > 0 && !host::SafeValuesOf(list).empty()) {
    // Nothing is armed until the first request, so a server no client has asked yet leaves the
    // outputs as they are. With no safe values in the channel file there is nothing to set, and no
    // deadlines are made.
    st.loss.emplace();
    const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(o.commTimeout));
    const std::string cause =
        "no Modbus request for " + host::SecondsPhrase(o.commTimeout);
    // Must be set before the Server is made, which takes its settings by value. The connections'
    // threads run this, long after the constructor has returned, so `after` and `cause` are
    // copied; `st` can be a reference because the server is stopped before the state goes.
    settings.onRequest = [&st, after, cause] {
      st.loss->Arm("requests", after, [&st, cause] {
        host::GoSafeAll(st.services, cause, st.say);
      });
    };
  }
  st.handler = std::make_unique<Handler>(st.units, o.readOnly);
  // The exit code tells the two apart: a bad address or a lacking --allow is a usage error, a
  // socket that cannot be had is a failure at run time.
  try {
    st.server = std::make_unique<Server>(settings, *st.handler, st.say);
  } catch (const std::invalid_argument& e) {
    throw RunError{host::kExitUsage, e.what()};
  } catch (const std::runtime_error& e) {
    throw RunError{host::kExitError, e.what()};
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    st.registry.AddDevice(
        {host::ShortName(devices[i].where), devices[i].service, inputs});
  }
  // The callback keeps a bare pointer, so the endpoint that calls it has to be gone before the
  // server is.
  Server* server = st.server.get();
  st.registry.AddOwn([server](metrics::Exposition& e) {
    const ServerCounters c = server->counters();
    metrics::WriteConnections(e, "tavix_modbus",
                              {static_cast<double>(c.open),
                               c.accepted,
                               {{"full", c.refusedFull},
                                {"allow", c.refusedAllow},
                                {"per-address", c.refusedShare},
                                {"malformed", c.closedMalformed},
                                {"late", c.closedLate}}});
  });
  // Started after the registry is filled, as a scrape may come at once.
  st.endpoint = metrics::StartMetrics(o.metrics, st.registry, st.say);
  // Printed once the socket listens, so a reader of this line can connect; with port 0 it shows
  // the port the system chose. endl flushes, so it also gets through a pipe without delay.
  out << st.server->address() << std::endl;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    out << UnitLabel(st.units[i].id, devices[i].where) << std::endl;
  }
}

Serving::~Serving() {
  // A scrape reads the server's counters, so the endpoint ends first.
  state_->endpoint.reset();
  // Joins the connections' threads: after this no request can arm the deadlines, which go next.
  state_->server->Stop();
  state_->loss.reset();  // a safe state under way finishes first
  state_->server.reset();
  // The handler's units still point at these, but with the server gone nothing calls the handler.
  state_->devices.clear();
}

void Run(const RunOptions& o, std::ostream& out, host::LineLog& log) {
  const host::ChannelList list =
      host::BuildChannelList(o.channels, host::InputChannel{});
  const service::SafeValues safe = host::SafeValuesOf(list);
  Sampling(o, Inputs(list));  // checked before a device is chosen
  Listening(o);
  std::vector<host::ChosenDevice> chosen = Devices(o, log);

  const host::StopSignal stop(host::BrokenPipe::kIgnored);
  auto say = [&log](const std::string& line) { log.Write(line); };
  host::Services services;
  host::ServedDevices served;
  // The order of `chosen` is kept in `services` and `served`, so index i gives the same unit id in
  // the reports here and in Serving.
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    service::Options options;
    options.safe = safe;
    options.alarms = host::AlarmsOf(list);
    // Lost and back, as every front end reports it; queued, never waited on.
    // A safe state's outcome is said by GoSafeAll.
    options.onEvent = [&log, who = UnitLabel(UnitOf(o, i), chosen[i].where)](
                          const service::Event& e) {
      if (e.kind == service::EventKind::kSafeState) return;
      log.Write(who + ": " + service::EventName(e.kind) + ": " + e.text);
    };
    services.push_back(std::make_unique<service::DeviceService>(
        chosen[i].target, std::move(options)));
    served.push_back({services.back().get(), chosen[i].where});
  }
  auto serving = std::make_unique<Serving>(o, served, out, log);
  stop.Wait();
  say("stopping");
  // Comes before SafeOnExit, as a client's write handled after it could change the outputs again.
  serving.reset();
  host::SafeOnExit(services, o.onExit, say);
  // Last, because Serving held pointers to the services and SafeOnExit still uses them.
  services.clear();
}

}  // namespace tavix::modbus
