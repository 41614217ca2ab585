/*
 * Declares the bridge command's options and runs the bridge until SIGINT or SIGTERM. Run() first
 * settles the broker address, credentials, device names and plans, and reports a failure as a
 * RunError with an exit code. It then starts one DeviceBridge per device, and after those a device
 * service and an adapter for each, matched by index. Shutdown goes the other way: the bridges are
 * detached, the adapters and services destroyed, and the bridges stopped last.
 */
#include "run.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "bridge.h"
#include "device_service.h"
#include "exit_codes.h"
#include "number.h"
#include "options.h"
#include "plan.h"
#include "port.h"
#include "port_list.h"
#include "port_scan.h"
#include "service_adapter.h"
#include "tavix.h"
#include "tavix_limits.h"

namespace tavix::bridge {
namespace {

using cli::kExitBroker;
using cli::kExitError;
using cli::kExitUsage;

// One device: where it is and what the bridge calls it.
struct Device {
  std::string label;  // "COM3"
  // Both functions hold their port or path and the baud rate by value, since they are handed to
  // the device service and run long after the function that built them has returned.
  std::function<TavixPort()> open;
  std::function<std::string()> whyNot;  // why the last open failed
  // Also the key into the plan file and the stem of the spool file's name, so Devices() makes sure
  // that no two are equal.
  std::string name;
  SamplingPlan plan;
};

std::string HostName() {
  // The buffer starts zeroed and gethostname() is given one byte less, so the text stays
  // terminated even when a long name is cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') {
    return "tavix";
  }
  return buf;
}

// As this throws, code after a failed check needs no else: past "if (!n) Usage(...)" the number is
// known to be there.
[[noreturn]] void Usage(const std::string& message) {
  throw RunError{kExitUsage, message};
}

Device ByPort(int port, int baud) {
  Device d;
  d.label = "COM" + std::to_string(port);
  // Nothing is opened yet; the port is opened when the service calls this.
  d.open = [port, baud] { return Tavix_ComIni(port, baud); };
  d.whyNot = [port, baud] {
    return cli::DescribeOpenFailure(cli::PortPath(port), baud);
  };
  return d;
}

Device ByPath(const std::string& path, int baud) {
  Device d;
  // "/dev/ttyUSB0" gives "ttyUSB0". Without a slash find_last_of() returns npos, and npos + 1
  // wraps to 0, which keeps the whole path.
  d.label = path.substr(path.find_last_of('/') + 1);
  d.open = [path, baud] { return Tavix_ComIniPath(path.c_str(), baud); };
  d.whyNot = [path, baud] { return cli::DescribeOpenFailure(path, baud); };
  return d;
}

// Every device that answers on this machine's ports, as `tavix scan` finds
// them.
std::vector<Device> Scanned(int baud, std::ostream& log) {
  std::vector<cli::LeftOut> left;
  std::vector<cli::ScanTarget> targets;
  try {
    targets = cli::MachineScanTargets({}, &left);
  } catch (const std::runtime_error& e) {
    throw RunError{kExitError, e.what()};
  }
  log << "tavix bridge: looking for devices on " << targets.size()
      << " ports..." << std::endl;
  std::vector<Device> found;
  // The empty callback means that no progress is shown per port; the outcomes are judged together
  // afterwards.
  for (const cli::ScanOutcome& o : cli::ProbeAll(
           targets, baud, [](std::size_t, const cli::ScanOutcome&) {})) {
    if (o.result != 0) continue;
    // A target without a port number can be opened by its path alone.
    found.push_back(o.target.port > 0 ? ByPort(o.target.port, baud)
                                      : ByPath(o.target.path, baud));
  }
  if (found.empty()) {
    throw RunError{cli::kExitNotFound,
                   "no device answered on the " +
                       std::to_string(targets.size()) + " ports probed at " +
                       std::to_string(baud) +
                       " baud; name one with --port or --device"};
  }
  return found;
}

// Port numbers come before device paths, however they were mixed on the command line, and names
// are dealt out by position in that order. For "--device /dev/ttyUSB0 --port 3" the first name
// goes to COM3. The ports are scanned just when neither option was given.
std::vector<Device> Devices(const RunOptions& o, std::ostream& log) {
  std::vector<Device> devices;
  for (const std::string& text : o.ports) {
    const auto n = ParseNumber(text);
    if (!n) Usage("--port: " + NotANumber("port", text));
    if (*n < cli::kPortRange.lo || *n > cli::kPortRange.hi) {
      Usage("--port: " + OutOfRange("port", *n, cli::kPortRange));
    }
    devices.push_back(ByPort(static_cast<int>(*n), o.baud));
  }
  for (const std::string& path : o.devices) {
    if (path.empty()) Usage("--device: the path is empty");
    devices.push_back(ByPath(path, o.baud));
  }
  if (devices.empty()) devices = Scanned(o.baud, log);
  // Compared after a possible scan, so names given without devices must match the number of
  // devices found.
  if (!o.names.empty() && o.names.size() != devices.size()) {
    Usage("give one --name per device (" + std::to_string(devices.size()) +
          " devices, " + std::to_string(o.names.size()) + " names)");
  }
  const std::string host = SanitizeDeviceName(HostName());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // A given name is used as it stands and refused if it does not pass the check; just the
    // default one is sanitized.
    devices[i].name = o.names.empty()
                          ? host + "-" + SanitizeDeviceName(devices[i].label)
                          : o.names[i];
    if (const auto bad = CheckDeviceName(devices[i].name)) Usage(*bad);
    // Two paths can end in the same file name and so get the same default name. The devices would
    // then share their topics and spool file. Each name is compared with the earlier ones, which
    // covers every pair once.
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[j].name == devices[i].name) {
        Usage("two devices are named " + devices[i].name);
      }
    }
  }
  return devices;
}

// The result serves devices the plan file does not name, and is the base that the file's entries
// override.
SamplingPlan CommandLinePlan(const RunOptions& o) {
  SamplingPlan p;
  try {
    for (const std::string& option : o.analog) {
      p.analog.push_back(ParseAnalogInput(option));
    }
    p.interval = ParseInterval(o.interval);
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  p.digitalInputs = o.digitalInputs;
  return p;
}

// SIGINT and SIGTERM are taken by sigwait() in Run(); every thread started
// from here on inherits the blocked mask.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // The previous mask is kept for the destructor. sigwait() needs the signals blocked: otherwise
    // their default action would end the process without the orderly stop. A signal that arrives
    // during the start stays pending until Wait().
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  void Wait() const {
    int sig = 0;
    // Which of the two arrived is not passed on, as both mean stop.
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

}  // namespace

// Each option is bound to a field of the given RunOptions, so that object must outlive the
// parsing. The defaults shown in the help are the values the fields hold during this call.
void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  cmd->add_option("--broker", o->broker,
                  "the broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] "
                  "for TLS")
      ->required();
  cmd->add_option("--ca-file", o->caFile,
                  "certificate authority for mqtts:// (default: the "
                  "system's)")
      ->check(CLI::ExistingFile);
  cmd->add_option("--credentials", o->credentialsFile,
                  "file with the user name on its first line and the "
                  "password on its second (else TAVIX_MQTT_USERNAME and "
                  "TAVIX_MQTT_PASSWORD)");
  cmd->add_option("--name", o->names,
                  "the device's name in topics, one per device, --port ones "
                  "first (default: HOST-COMn, HOST-ttyUSB0)");
  cmd->add_option("-p,--port", o->ports,
                  "serial port number (1..255), repeatable");
  cmd->add_option("-d,--device", o->devices,
                  "serial device file, e.g. /dev/ttyUSB0, repeatable; with "
                  "neither --port nor --device every device a scan finds");
  cmd->add_option("-b,--baud", o->baud, "baud rate")
      ->check(CLI::Range(TAVIX_BAUD_MIN, TAVIX_BAUD_MAX))
      ->capture_default_str();
  // Stored as text here; CommandLinePlan() parses it, so a malformed entry is reported from Run()
  // and not by the option parser.
  cmd->add_option("--ai", o->analog,
                  "analog input to sample, repeatable: "
                  "CHANNEL[:RANGE[:SETTING[:COUNT]]]; with a range (0..3) "
                  "readings carry millivolts");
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
                  "analog output channel shown in Home Assistant, repeatable")
      ->check(CLI::Range(TAVIX_CHANNEL_MIN, TAVIX_CHANNEL_MAX));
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
}

// Returns after an orderly stop and throws RunError when the start fails. It blocks the calling
// thread in between.
void Run(const RunOptions& o, std::ostream& out, std::ostream& log) {
  BrokerAddress broker;
  try {
    broker = ParseBrokerUrl(o.broker);
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  // Refused and not ignored, so nobody takes a plain connection for one checked against that
  // authority.
  if (!broker.tls && !o.caFile.empty()) {
    Usage("--ca-file is for mqtts:// brokers");
  }
  std::optional<Credentials> credentials;
  std::string warning;
  try {
    credentials = LoadCredentials(
        o.credentialsFile,
        [](const char* name) {
          // getenv() returns char*; the cast makes the lambda return const char*.
          return static_cast<const char*>(std::getenv(name));
        },
        &warning);
  } catch (const std::runtime_error& e) {
    Usage(e.what());
  }
  if (!warning.empty()) log << "tavix bridge: " << warning << std::endl;
  std::vector<Device> devices = Devices(o, log);
  const SamplingPlan fallback = CommandLinePlan(o);
  std::map<std::string, SamplingPlan> plans;
  if (!o.planFile.empty()) {
    try {
      plans = LoadPlanFile(o.planFile, fallback);
    } catch (const std::runtime_error& e) {
      Usage(e.what());
    }
  }
  // The lookup needs the final names, so it follows Devices(). Plan entries that match no device
  // are passed over without an error.
  for (Device& d : devices) {
    const auto it = plans.find(d.name);
    d.plan = it == plans.end() ? fallback : it->second;
  }

  // Must come before the first bridge: a thread started earlier would leave the signals unblocked
  // and could take one with its default action.
  BlockedSignals signals;
  // Declared before the bridges so that it outlives them: their log callbacks lock it.
  std::mutex logMutex;
  const std::string host = HostName();
  std::vector<std::unique_ptr<DeviceBridge>> bridges;
  // The broker first: a device is opened only once its bridge is connected.
  for (const Device& d : devices) {
    BridgeSettings s;
    s.name = d.name;
    s.port = d.label;
    s.host = host;
    s.client.broker = broker;
    s.client.caFile = o.caFile;
    s.client.credentials = credentials;
    s.queueSize = o.queueSize;
    // One file per device, so queues do not mix.
    if (!o.spoolDir.empty()) s.spoolPath = o.spoolDir + "/" + d.name + ".jsonl";
    s.plan.analog = d.plan.analog;
    s.plan.digitalInputs = d.plan.digitalInputs;
    s.plan.analogOutputs = o.discoveryOutputs;
    if (o.discovery) s.discoveryPrefix = o.discoveryPrefix;
    s.client.keepaliveSeconds = o.keepalive;
    // Cut to whole milliseconds: 2.5 seconds gives 2500.
    s.connectTimeout = std::chrono::milliseconds(
        static_cast<long long>(o.connectTimeout * 1000));
    const std::string name = d.name;
    try {
      // The callback has its own copy of the name, since the settings are moved away, and locks
      // because the bridges share one log stream.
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

  // Declared after the bridges and before the adapters. If a later step throws, the adapters are
  // destroyed first, then the services and bridges that they point to.
  std::vector<std::unique_ptr<service::DeviceService>> services;
  std::vector<std::unique_ptr<ServiceAdapter>> links;
  // The services and adapters are added in device order, so index i stands for the same device in
  // all the lists.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    service::Options options;
    options.commandTimeout = std::chrono::milliseconds(
        static_cast<long long>(o.commandTimeout * 1000));
    services.push_back(std::make_unique<service::DeviceService>(
        service::Target{d.label, d.open, d.whyNot}, options));
    links.push_back(std::make_unique<ServiceAdapter>(services.back().get(),
                                                     bridges[i].get(), d.plan));
    // Commands are taken before the status can say online.
    bridges[i]->SetDevice(links.back().get());
    links.back()->Start();
    // Sampling is asked for last, once the adapter that carries the readings has been started.
    services.back()->SetSchedule(ServiceAdapter::ScheduleOf(d.plan));
    out << d.label << " " << broker.Text() << " " << bridges[i]->topics().base()
        << std::endl;
  }

  signals.Wait();
  {
    std::lock_guard<std::mutex> lock(logMutex);
    log << "tavix bridge: stopping" << std::endl;
  }
  // Detached first, so that no bridge is left with a pointer to an adapter about to be destroyed.
  for (auto& b : bridges) b->SetDevice(nullptr);
  links.clear();     // no more readings
  services.clear();  // commands still queued are answered; ports closed
  // Stopped last, so the answers given while the services close still find their bridges running.
  for (auto& b : bridges) b->Stop(std::chrono::seconds(3));
}

}  // namespace tavix::bridge
