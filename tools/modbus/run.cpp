#include "run.h"

#include <signal.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "device_service.h"
#include "exit_codes.h"
#include "options.h"
#include "port.h"
#include "port_list.h"
#include "server.h"
#include "service_device.h"
#include "tavix.h"

namespace tavix::modbus {
namespace {

[[noreturn]] void Usage(const std::string& message) {
  throw RunError{cli::kExitUsage, message};
}

// A decimal or 0x number within `span`, for the option named `what`.
int Number(const std::string& text, const std::string& what, cli::Range span) {
  std::size_t used = 0;
  long long n = -1;
  try {
    n = std::stoll(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || !std::isdigit(text[0] & 0xFF)) {
    Usage(what + ": '" + text + "' is not a number");
  }
  if (n < span.lo || n > span.hi) {
    Usage(what + ": " + text + " is out of range " + std::to_string(span.lo) +
          ".." + std::to_string(span.hi));
  }
  return static_cast<int>(n);
}

service::Target ByPort(int port, int baud) {
  return {"COM" + std::to_string(port),
          [port, baud] { return Tavix_ComIni(port, baud); },
          [port, baud] {
            return cli::DescribeOpenFailure(cli::PortPath(port), baud);
          }};
}

service::Target ByPath(const std::string& path, int baud) {
  return {path, [path, baud] { return Tavix_ComIniPath(path.c_str(), baud); },
          [path, baud] { return cli::DescribeOpenFailure(path, baud); }};
}

std::vector<service::Target> Targets(const RunOptions& o) {
  std::vector<service::Target> targets;
  for (const std::string& p : o.ports) {
    targets.push_back(ByPort(Number(p, "--port", cli::kPortRange), o.baud));
  }
  for (const std::string& path : o.devices) {
    if (path.empty()) Usage("--device: the path is empty");
    targets.push_back(ByPath(path, o.baud));
  }
  if (targets.empty()) Usage("name the devices with --port or --device");
  if (o.unitId + static_cast<int>(targets.size()) - 1 > 255) {
    Usage("--unit-id " + std::to_string(o.unitId) + ": " +
          std::to_string(targets.size()) + " devices need unit ids up to " +
          std::to_string(o.unitId + static_cast<int>(targets.size()) - 1) +
          ", past 255");
  }
  return targets;
}

service::Schedule Sampling(const RunOptions& o) {
  service::Schedule s;
  for (const std::string& text : o.channels) {
    const auto colon = text.find(':');
    service::AnalogChannel a;
    a.channel = Number(text.substr(0, colon), "--channel", cli::kChannelRange);
    if (colon != std::string::npos) {
      a.range = Number(text.substr(colon + 1), "--channel " + text + " range",
                       cli::kRangeRange);
    }
    for (const auto& b : s.analog) {
      if (b.channel == a.channel) Usage("--channel " + text + ": given twice");
    }
    s.analog.push_back(a);
  }
  s.digitalInputs = true;
  if (!std::isfinite(o.interval) || o.interval < 0 || o.interval > 86400) {
    Usage("--interval: 0 to 86400 seconds");
  }
  s.interval = std::chrono::microseconds(std::llround(o.interval * 1e6));
  return s;
}

ServerSettings Listening(const RunOptions& o) {
  ServerSettings s;
  const auto colon = o.listen.rfind(':');
  if (colon == std::string::npos) Usage("--listen: give ADDRESS:PORT");
  s.host = o.listen.substr(0, colon);
  s.port = Number(o.listen.substr(colon + 1), "--listen port", {0, 65535});
  try {
    for (const std::string& a : o.allow) s.allow.push_back(ParseNetwork(a));
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  s.maxClients = o.maxClients;
  s.idleTimeout = std::chrono::milliseconds(std::llround(o.idleTimeout * 1000));
  return s;
}

// SIGINT and SIGTERM are taken by sigwait() in Run(); every thread started
// from here on inherits the blocked mask.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  void Wait() const {
    int sig = 0;
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

}  // namespace

void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  cmd->add_option("-p,--port", o->ports,
                  "serial port number (1..255), repeatable");
  cmd->add_option("-d,--device", o->devices,
                  "serial device file, e.g. /dev/ttyUSB0, repeatable");
  cmd->add_option("-b,--baud", o->baud, "baud rate")
      ->check(CLI::Range(TAVIX_BAUD_MIN, TAVIX_BAUD_MAX))
      ->capture_default_str();
  cmd->add_option("--listen", o->listen,
                  "ADDRESS:PORT to listen on (port 0: a free one); other "
                  "than loopback it needs --allow")
      ->capture_default_str();
  cmd->add_option("--channel", o->channels,
                  "analog input to sample, repeatable: CHANNEL[:RANGE], the "
                  "range (0..3, default 0) for its millivolts");
  cmd->add_option("--interval", o->interval,
                  "seconds between sweeps; 0: as fast as the device answers")
      ->capture_default_str();
  cmd->add_option("--unit-id", o->unitId,
                  "unit id of the first device; the next ones count on")
      ->check(CLI::Range(0, 255))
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
  cmd->add_option("--idle-timeout", o->idleTimeout,
                  "seconds a connection may send nothing before it is closed")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
}

void Run(const RunOptions& o, std::ostream& out, std::ostream& log) {
  std::vector<service::Target> targets = Targets(o);
  const service::Schedule schedule = Sampling(o);
  const ServerSettings settings = Listening(o);

  BlockedSignals signals;
  std::mutex logMutex;
  auto say = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    log << "tavix modbus: " << line << std::endl;
  };
  std::vector<std::unique_ptr<service::DeviceService>> services;
  std::vector<std::unique_ptr<ServiceDevice>> devices;
  std::vector<Unit> units;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    services.push_back(std::make_unique<service::DeviceService>(targets[i]));
    devices.push_back(
        std::make_unique<ServiceDevice>(*services.back(), schedule));
    units.push_back({static_cast<std::uint8_t>(o.unitId + static_cast<int>(i)),
                     devices.back().get()});
  }
  const Handler handler(units, o.readOnly);
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(settings, handler, say);
  } catch (const std::invalid_argument& e) {
    throw RunError{cli::kExitUsage, e.what()};
  } catch (const std::runtime_error& e) {
    throw RunError{cli::kExitError, e.what()};
  }
  out << server->address() << std::endl;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    out << "unit " << int(units[i].id) << " " << targets[i].name << std::endl;
  }
  signals.Wait();
  say("stopping");
  server->Stop();
  devices.clear();
  services.clear();
}

}  // namespace tavix::modbus
