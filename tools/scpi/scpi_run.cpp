/*
 * Joins one device to a SCPI server. The options become listening settings, one device is chosen,
 * and a Serving object connects that device's service to a line server and a metrics endpoint. A
 * line received goes to its connection's Client, whose Instrument turns it into device commands on
 * the one ServiceLink that the connections share; the reply returns the same way. Serving may also
 * be built on a service made elsewhere, so it reads the channel file and the listening options
 * itself, although Run has gone through both before. Shutdown goes from metrics to link to server,
 * and the device service outlives them.
 */
#include "scpi/scpi_run.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "host/argument_ranges.h"
#include "host/channels.h"
#include "host/devices.h"
#include "host/line_log.h"
#include "host/number.h"
#include "host/port.h"
#include "options/channel_options.h"
#include "options/exit_option.h"
#include "scpi/instrument.h"
#include "scpi/line_server.h"
#include "scpi/service_link.h"
#include "service/device_service.h"
#include "stop_signal/stop_signal.h"

namespace tavix::scpi {
namespace {

// Callers rely on this not returning: Listening, for one, goes on to use the colon's position
// without a further check.
[[noreturn]] void Usage(const std::string& message) {
  throw host::Error{host::kExitUsage, message};
}

// A device function that gets no answer returns after about 1.6 s: a
// command is waited for the service's queue time and one exchange more.
constexpr std::chrono::milliseconds kExchangeTimeout{2000};

// Serves as a check too: Run calls it just for what it throws and drops the settings.
ServerSettings Listening(const RunOptions& o) {
  ServerSettings s;
  // The last colon divides address from port, so an address with colons of its own stays whole:
  // "::1:5025" gives host "::1" and port 5025.
  const auto colon = o.listen.rfind(':');
  if (colon == std::string::npos) Usage("--listen: give ADDRESS:PORT");
  s.host = o.listen.substr(0, colon);
  s.port = static_cast<int>(host::ReadNumber(
      "--listen port", o.listen.substr(colon + 1), host::Range{0, 65535}));
  try {
    for (const std::string& a : o.allow) {
      s.allow.push_back(host::ParseNetwork(a));
    }
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  s.maxClients = o.maxClients;
  s.maxLine = kMaxLineBytes;
  // Rounded, not cut: a product that floating point leaves just below a whole number would
  // otherwise lose a millisecond. 2.5 s gives 2500.
  s.idleTimeout = std::chrono::milliseconds(std::llround(o.idleTimeout * 1000));
  return s;
}

// A connection's instrument.
class Client : public LineClient {
 public:
  Client(DeviceLink& device, const Settings& settings)
      : instrument_(device, settings) {}
  std::string Line(std::string_view line) override {
    return instrument_.Execute(line);
  }
  void Overrun() override { instrument_.Overrun(); }
  std::string Closing() override {
    // An output a client drove is not set back when it goes: said here.
    return instrument_.session().drove
               ? "closed; the outputs it set stay as they are"
               : "";
  }

 private:
  Instrument instrument_;
};

}  // namespace

void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  host::AddDeviceOptions(cmd, &o->devices,
                         "one device: with neither --port nor --device the "
                         "one a scan finds");
  cmd->add_option("--listen", o->listen,
                  "ADDRESS:PORT to listen on (port 0: a free one); other "
                  "than loopback it needs --allow")
      ->capture_default_str();
  host::AddChannelFileOption(cmd, &o->channels);
  cmd->add_option("--allow", o->allow,
                  "network that may connect, CIDR (192.168.1.0/24), "
                  "repeatable; others are closed at once");
  cmd->add_flag("--read-only", o->readOnly,
                "refuse every command that changes the device (-203)");
  cmd->add_option("--max-clients", o->maxClients,
                  "connections at once; more are refused")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  cmd->add_option("--idle-timeout", o->idleTimeout,
                  "seconds a connection may send nothing before it is closed")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
  metrics::AddMetricsOptions(cmd, &o->metrics);
  host::OnExitOption(cmd, &o->onExit);
}

// Members are destroyed in reverse order, each before what it uses: the endpoint before the
// registry, the registry with its pointer to the server before the server, the server before the
// link and the settings its clients work with. This order alone does the cleanup when the
// constructor throws, as ~Serving does not run then.
struct Serving::State {
  Settings settings;
  std::unique_ptr<ServiceLink> link;
  std::unique_ptr<LineServer> server;
  metrics::Registry registry;
  std::unique_ptr<metrics::Endpoint> endpoint;
};

Serving::Serving(const RunOptions& o, const host::ServedDevice& device,
                 std::ostream& out, host::LineLog& log)
    : state_(std::make_unique<State>()) {
  // The client factory below keeps a reference to this object, which is on the heap and so stays
  // in place for as long as Serving lives.
  State& st = *state_;
  if (!o.channels.empty())
    st.settings.channels = host::ReadChannelFile(o.channels);
  st.settings.readOnly = o.readOnly;
  const ServerSettings listening = Listening(o);
  // Holds the caller's log by reference, so the log has to outlive this object.
  auto say = [&log](const std::string& line) { log.Write(line); };
  st.link = std::make_unique<ServiceLink>(
      *device.service, service::Options{}.commandTimeout + kExchangeTimeout);
  try {
    st.server = std::make_unique<LineServer>(
        listening,
        [&st] { return std::make_unique<Client>(*st.link, st.settings); }, say);
  } catch (const std::invalid_argument& e) {
    // Settings the server rejects count as a usage error, a failure at run time as a general one.
    // Both handlers are needed, since std::invalid_argument does not derive from
    // std::runtime_error.
    Usage(e.what());
  } catch (const std::runtime_error& e) {
    throw host::Error{host::kExitError, e.what()};
  }
  st.registry.AddDevice({host::ShortName(device.where), device.service, {}});
  LineServer* server = st.server.get();
  st.registry.AddOwn([server](metrics::Exposition& e) {
    // One snapshot feeds all the samples below, so they belong to the same reading.
    const ServerCounters c = server->counters();
    e.Family("tavix_scpi_clients", "Connections open", metrics::Type::kGauge);
    e.Sample("tavix_scpi_clients", {}, static_cast<double>(c.open));
    e.Family("tavix_scpi_connections_total", "Connections accepted",
             metrics::Type::kCounter);
    e.Sample("tavix_scpi_connections_total", {}, c.accepted);
    e.Family("tavix_scpi_refused_connections_total",
             "Connections closed at once: beyond --max-clients (full) or "
             "from a network not allowed (allow)",
             metrics::Type::kCounter);
    e.Sample("tavix_scpi_refused_connections_total", {{"reason", "full"}},
             c.refusedFull);
    e.Sample("tavix_scpi_refused_connections_total", {{"reason", "allow"}},
             c.refusedAllow);
  });
  // Started after the device and the server's families are registered, so the first request
  // already finds them.
  st.endpoint = metrics::StartMetrics(o.metrics, st.registry, say);
  // Taken from the server, not from --listen: with port 0 the real number is known only once it
  // listens. std::endl flushes, so a program reading this through a pipe gets the line at once.
  out << st.server->address() << std::endl;
  out << "device " << host::Label(device.where) << std::endl;
}

Serving::~Serving() {
  // The endpoint goes first because its samples read the server's counters. The link stops before
  // the server so that a client in the middle of a long line gets quick kStopped results, and the
  // server need not wait for the whole line.
  state_->endpoint.reset();
  state_->link->Stop();  // the lines under way end at their next command
  state_->server->Stop();
}

void Run(const RunOptions& o, std::ostream& out, host::LineLog& log) {
  host::ChannelList channels;
  if (!o.channels.empty()) channels = host::ReadChannelFile(o.channels);
  Listening(o);  // checked before a device is chosen
  std::vector<host::ChosenDevice> chosen = host::ChooseDevices(
      o.devices, [&log](const std::string& line) { log.Write(line); });
  if (chosen.size() != 1) {
    Usage("tavix scpi serves one device; " + std::to_string(chosen.size()) +
          " were given or found: name one with --port or --device");
  }

  const host::StopSignal stop(host::BrokenPipe::kIgnored);
  service::Options serviceOptions;
  serviceOptions.safe = host::SafeValuesOf(channels);
  // Lost and back, as every front end reports it; queued, never waited on.
  // A safe state's outcome is said by SafeOnExit.
  serviceOptions.onEvent =
      [&log, who = host::Label(chosen[0].where)](const service::Event& e) {
        if (e.kind == service::EventKind::kSafeState) return;
        log.Write(who + ": " + service::EventName(e.kind) + ": " + e.text);
      };
  service::DeviceService service(chosen[0].target, serviceOptions);
  auto serving = std::make_unique<Serving>(
      o, host::ServedDevice{&service, chosen[0].where}, out, log);
  stop.Wait();
  log.Write("stopping");
  // Clients must be gone before SafeOnExit, or a late command could change the outputs again. The
  // service is a local of this function and still alive, as SafeOnExit needs it.
  serving.reset();
  host::SafeOnExit({&service}, o.onExit,
                   [&log](const std::string& line) { log.Write(line); });
}

}  // namespace tavix::scpi
