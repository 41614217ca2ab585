#include "panel_run.h"

#include <chrono>
#include <iostream>
#include <memory>

#include "device_service.h"
#include "devices.h"
#include "number_option.h"
#include "reconnect_option.h"
#include "server.h"
#include "stop_signal.h"

namespace tavix::panel {
namespace {

// "127.0.0.1:8080", "[::1]:0", "0.0.0.0:80" into address and port.
std::pair<std::string, int> SplitListen(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw host::Error{host::kExitUsage,
                      "--listen wants ADDRESS:PORT, e.g. 127.0.0.1:8080"};
  }
  std::string address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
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

void AddRunOptions(CLI::App* cmd, RunOptions* o) {
  host::OnReconnect(cmd, &o->onReconnect);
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
  host::Numbers(cmd, "-c,--channels", &o->channels,
                "analog inputs sampled from the start (the page "
                "changes them)",
                host::kChannelRange)
      ->delimiter(',')
      ->capture_default_str();
  host::Number(cmd, "-s,--setting", &o->setting,
               "setting byte of those conversions", host::kSettingRange)
      ->capture_default_str();
  host::Number(cmd, "-r,--range", &o->range,
               "their input range: 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, "
               "3: -10..+10 V",
               host::kRangeRange)
      ->capture_default_str();
  cmd->add_option("--interval-ms", o->intervalMs,
                  "time between sweeps; 0: as fast as the device answers")
      ->check(CLI::Range(0.0, 3600e3))
      ->capture_default_str();
}

void Run(const RunOptions& o, std::ostream& out, std::ostream& log) {
  const auto [address, port] = SplitListen(o.listen);
  const host::StopSignal stop;
  std::vector<host::ChosenDevice> chosen = host::ChooseDevices(
      o.ports, o.devices, o.baud,
      [&log](const std::string& line) { log << "tavix: " << line << "\n"; });

  service::Schedule schedule;
  for (int c : o.channels) {
    service::AnalogChannel a;
    a.channel = c;
    a.setting = o.setting;
    a.range = o.range;
    schedule.analog.push_back(a);
  }
  schedule.interval =
      std::chrono::microseconds(static_cast<long long>(o.intervalMs * 1000.0));

  std::vector<std::unique_ptr<service::DeviceService>> services;
  std::vector<service::DeviceService*> devices;
  for (host::ChosenDevice& d : chosen) {
    service::Options options;
    options.onReconnect = o.onReconnect;
    services.push_back(
        std::make_unique<service::DeviceService>(std::move(d.target), options));
    services.back()->SetSchedule(schedule);
    devices.push_back(services.back().get());
  }

  ServerSettings settings;
  settings.address = address;
  settings.port = port;
  settings.allowHosts = o.allowHosts;
  settings.requireToken = o.token;
  Server server(devices, settings);
  try {
    server.Start();
  } catch (const std::exception& e) {
    throw host::Error{host::kExitError, e.what()};
  }

  out << server.url() << std::endl;
  for (const service::DeviceService* d : devices) {
    log << "tavix: serving " << d->name() << "\n";
  }
  log << "tavix: Ctrl-C stops the panel\n";
  stop.Wait();
  server.Stop();
  services.clear();  // closes every port
  log << "tavix: panel stopped, every port closed\n";
}

}  // namespace tavix::panel
