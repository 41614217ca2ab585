#include "bridge/bridge_run.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/bridge.h"
#include "bridge/loss_of_control.h"
#include "bridge/plan.h"
#include "bridge/service_adapter.h"
#include "host/devices.h"
#include "host/exit_codes.h"
#include "host/host_name.h"
#include "options/channel_options.h"
#include "options/exit_option.h"
#include "options/reconnect_option.h"
#include "service/device_service.h"
#include "stop_signal/stop_signal.h"
#include "tavix.h"
#include "tavix_limits.h"

namespace tavix::bridge {

using mqtt::BrokerClient;
using mqtt::ClientSettings;
using mqtt::ConnectError;

namespace {

using host::kExitBroker;
using host::kExitError;
using host::kExitUsage;

// One device: how its service reaches it and what the bridge calls it.
struct Device {
  std::string shortName;   // "COM3": the default name's second part
  service::Target target;  // named by the device's label
  std::string name;
  SamplingPlan plan;
};

// Never returns, so callers need no value or branch after it.
[[noreturn]] void Usage(const std::string& message) {
  throw RunError{kExitUsage, message};
}

// Finds the devices and settles their names; the plans stay empty here, because Run looks them up
// by the final name.
std::vector<Device> Devices(const RunOptions& o, std::ostream& log) {
  std::vector<Device> devices;
  for (host::ChosenDevice& c :
       host::ChooseDevices(o.devices, [&log](const std::string& line) {
         log << "tavix bridge: " << line << std::endl;
       })) {
    devices.push_back({host::ShortName(c.where), std::move(c.target), {}, {}});
  }
  // Names are matched to devices by position, so a partial list is refused. No names at all means
  // defaults for every device.
  if (!o.names.empty() && o.names.size() != devices.size()) {
    Usage("give one --name per device (" + std::to_string(devices.size()) +
          " devices, " + std::to_string(o.names.size()) + " names)");
  }
  const std::string host = SanitizeDeviceName(host::HostName());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // A host "lab" and a short name "COM3" give "lab-COM3". A name from the command line is not
    // sanitized, only checked below like the default ones.
    devices[i].name =
        o.names.empty() ? host + "-" + SanitizeDeviceName(devices[i].shortName)
                        : o.names[i];
    if (const auto bad = CheckDeviceName(devices[i].name)) Usage(*bad);
    // Names select the topics, the spool file and the plan, so two equal ones would mix two
    // devices. Each is compared with those before it.
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[j].name == devices[i].name) {
        Usage("two devices are named " + devices[i].name);
      }
    }
  }
  return devices;
}

// The plan for devices the plan file does not mention. It starts from the channel file's channels
// and adds the --ai ones; parse errors become usage errors.
SamplingPlan CommandLinePlan(const RunOptions& o,
                             const host::ChannelList& channels) {
  SamplingPlan p = PlanOfChannels(channels);
  try {
    for (const std::string& option : o.analog) {
      p.analog.push_back(ParseAnalogInput(option));
    }
    p.interval = ParseInterval(o.interval);
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  try {
    CheckDistinctChannels(p);
  } catch (const std::invalid_argument& e) {
    // The message starts with where the channels came from: the file's name if one was given, else
    // --ai.
    Usage((o.channelsFile.empty() ? "--ai" : o.channelsFile) + ": " + e.what());
  }
  p.digitalInputs = o.digitalInputs;
  return p;
}

// The inputs a plan sweeps, for their latest values: the channel file's,
// else --ai's by their channel numbers.
std::vector<host::InputChannel> InputsOf(const SamplingPlan& plan) {
  if (!plan.named.empty()) return plan.named;
  std::vector<host::InputChannel> inputs;
  for (const service::AnalogChannel& a : plan.analog) {
    inputs.emplace_back();
    inputs.back().name = "ch" + std::to_string(a.channel);
    inputs.back().analog = a;
  }
  return inputs;
}

}  // namespace

void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  host::OnReconnect(cmd, &o->onReconnect);
  host::OnExitOption(cmd, &o->onExit);
  mqtt::AddBrokerOptions(cmd, &o->broker, "the broker")->required();
  cmd->add_option("--name", o->names,
                  "the device's name in topics, one per device, --port ones "
                  "first (default: HOST-COMn, HOST-ttyUSB0)");
  host::AddDeviceOptions(cmd, &o->devices,
                         "with neither --port nor --device every device a "
                         "scan finds");
  cmd->add_option("--ai", o->analog,
                  "analog input to sample, repeatable: "
                  "CHANNEL[:RANGE[:SETTING[:COUNT]]]; with a range (0..3) "
                  "readings carry millivolts");
  host::AddChannelFileOption(cmd, &o->channelsFile)->excludes("--ai");
  cmd->add_flag("--di", o->digitalInputs, "sample the digital inputs");
  cmd->add_option("--interval", o->interval,
                  "seconds between sweeps; 0: as fast as the device answers")
      ->capture_default_str();
  cmd->add_option("--plan", o->planFile,
                  "JSON file of sampling plans by device name: "
                  "{\"NAME\": {\"ai\": [\"0:1\"], \"di\": true, "
                  "\"interval\": 0.1}}");
  cmd->add_option("--queue", o->queueSize,
                  "messages kept while the broker is away; then the oldest "
                  "go, counted in the info topic")
      ->check(CLI::Range(1, 10000000))
      ->capture_default_str();
  cmd->add_option("--spool", o->spoolDir,
                  "folder where the queue is kept on disk, so a restart "
                  "keeps it")
      ->check(CLI::ExistingDirectory);
  cmd->add_flag("--discovery", o->discovery,
                "publish Home Assistant discovery messages");
  cmd->add_option("--discovery-prefix", o->discoveryPrefix,
                  "Home Assistant's discovery prefix")
      ->capture_default_str();
  cmd->add_option("--discovery-da", o->discoveryOutputs,
                  "analog output shown in Home Assistant in raw values, "
                  "repeatable (the channel file's are shown in their units)")
      ->check(CLI::Range(TAVIX_CHANNEL_MIN, TAVIX_CHANNEL_MAX));
  cmd->add_option("--response-prefix", o->responsePrefix,
                  "topic levels under which an MQTT 5 response topic is "
                  "answered on (besides tavix/NAME/result/...), e.g. "
                  "replies: grant the bridge write access there only");
  cmd->add_option("--command-timeout", o->commandTimeout,
                  "seconds a command may wait for the device; one that "
                  "waited longer is answered expired and not sent")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  cmd->add_option("--connect-timeout", o->connectTimeout,
                  "seconds to wait for the broker at start")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  cmd->add_option("--keepalive", o->keepalive,
                  "seconds between the client's signs of life; the broker "
                  "marks a silent bridge offline after 1.5 times that")
      ->check(CLI::Range(2, 3600))
      ->capture_default_str();
  cmd->add_option("--safe-after", o->safeAfter,
                  "seconds the broker may be unreachable before the "
                  "outputs go to the channel file's safe values; 0: never "
                  "(a command's \"lease\" works either way)")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  metrics::AddMetricsOptions(cmd, &o->metrics);
}

void Run(const RunOptions& o, std::ostream& out, std::ostream& log) {
  ClientSettings client;
  std::string warning;
  try {
    client = BrokerClient(o.broker, &warning);
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  if (!warning.empty()) log << "tavix bridge: " << warning << std::endl;
  if (!o.responsePrefix.empty()) {
    if (const auto bad = CheckResponsePrefix(o.responsePrefix)) Usage(*bad);
  }
  // Checked whole before a port is opened (a scan opens them).
  const host::ChannelList channels =
      o.channelsFile.empty() ? host::ChannelList()
                             : host::ReadChannelFile(o.channelsFile);
  const SamplingPlan fallback = CommandLinePlan(o, channels);
  std::map<std::string, SamplingPlan> plans;
  if (!o.planFile.empty()) {
    try {
      plans = LoadPlanFile(o.planFile, fallback);
    } catch (const std::runtime_error& e) {
      Usage(e.what());
    }
  }
  std::vector<Device> devices = Devices(o, log);
  for (Device& d : devices) {
    const auto it = plans.find(d.name);
    d.plan = it == plans.end() ? fallback : it->second;
  }

  const host::StopSignal stop(
      host::BrokenPipe::kIgnored);  // before the first thread starts
  std::mutex logMutex;
  const std::string machine = host::HostName();
  std::vector<std::unique_ptr<DeviceBridge>> bridges;
  const service::SafeValues safe = host::SafeValuesOf(channels);
  std::optional<std::chrono::duration<double>> safeAfter;
  if (o.safeAfter > 0) safeAfter = std::chrono::duration<double>(o.safeAfter);
  // Before the bridges, after them gone: they tell it of the broker.
  std::vector<std::unique_ptr<LossOfControl>> controls;
  // The broker first: a device is opened only once its bridge is connected.
  for (const Device& d : devices) {
    BridgeSettings s;
    s.name = d.name;
    s.port = d.target.name;
    s.host = machine;
    s.client = client;
    s.queueSize = o.queueSize;
    if (!o.spoolDir.empty()) s.spoolPath = o.spoolDir + "/" + d.name + ".jsonl";
    s.plan.sampling = d.plan;
    s.plan.channels = channels;
    s.plan.analogOutputs = o.discoveryOutputs;
    if (o.discovery) s.discoveryPrefix = o.discoveryPrefix;
    s.responsePrefix = o.responsePrefix;
    s.client.keepaliveSeconds = o.keepalive;
    s.connectTimeout = std::chrono::milliseconds(
        static_cast<long long>(o.connectTimeout * 1000));
    const std::string name = d.name;
    controls.push_back(std::make_unique<LossOfControl>(
        safe, safeAfter, [&logMutex, &log, name](const std::string& line) {
          std::lock_guard<std::mutex> lock(logMutex);
          log << "tavix bridge: " << name << ": " << line << std::endl;
        }));
    s.control = controls.back().get();
    try {
      bridges.push_back(std::make_unique<DeviceBridge>(
          std::move(s), [&logMutex, &log, name](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log << "tavix bridge: " << name << ": " << line << std::endl;
          }));
      bridges.back()->Start();
    } catch (const ConnectError& e) {
      throw RunError{kExitBroker, e.what()};
    } catch (const std::runtime_error& e) {
      throw RunError{kExitError, e.what()};
    }
  }

  std::vector<std::unique_ptr<service::DeviceService>> services;
  std::vector<std::unique_ptr<ServiceAdapter>> links;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    service::Options options;
    options.commandTimeout = std::chrono::milliseconds(
        static_cast<long long>(o.commandTimeout * 1000));
    options.onReconnect = o.onReconnect;
    options.safe = safe;
    options.alarms = host::AlarmsOf(channels);
    services.push_back(
        std::make_unique<service::DeviceService>(d.target, options));
    controls[i]->SetService(services.back().get());
    links.push_back(std::make_unique<ServiceAdapter>(services.back().get(),
                                                     bridges[i].get(), d.plan));
    // Commands are taken before the status can say online.
    bridges[i]->SetDevice(links.back().get());
    links.back()->Start();
    services.back()->SetSchedule(ServiceAdapter::ScheduleOf(d.plan));
    out << d.target.name << " " << client.broker.Text() << " "
        << bridges[i]->topics().base() << std::endl;
  }

  metrics::Registry registry;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    registry.AddDevice(
        {devices[i].name, services[i].get(), InputsOf(devices[i].plan)});
  }
  registry.AddOwn([&bridges, &devices](metrics::Exposition& e) {
    e.Family("tavix_bridge_published_total", "Messages the broker acknowledged",
             metrics::Type::kCounter);
    for (std::size_t i = 0; i < bridges.size(); ++i) {
      e.Sample("tavix_bridge_published_total", {{"device", devices[i].name}},
               bridges[i]->published());
    }
    e.Family("tavix_bridge_dropped_total",
             "Messages dropped from a full queue (--queue)",
             metrics::Type::kCounter);
    for (std::size_t i = 0; i < bridges.size(); ++i) {
      e.Sample("tavix_bridge_dropped_total", {{"device", devices[i].name}},
               bridges[i]->dropped());
    }
  });
  auto endpoint = metrics::StartMetrics(
      o.metrics, registry, [&logMutex, &log](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log << "tavix bridge: " << line << std::endl;
      });
  stop.Wait();
  endpoint.reset();
  {
    std::lock_guard<std::mutex> lock(logMutex);
    log << "tavix bridge: stopping" << std::endl;
  }
  // Commands stop first, then the safe state, whose events still reach the
  // broker.
  for (auto& b : bridges) b->SetDevice(nullptr);
  host::SafeOnExit(services, o.onExit, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    log << "tavix bridge: " << line << std::endl;
  });
  for (auto& c : controls) c->Stop();  // no safe state from here on
  links.clear();                       // no more readings
  services.clear();  // commands still queued are answered; ports closed
  for (auto& b : bridges) b->Stop(std::chrono::seconds(3));
}

}  // namespace tavix::bridge
