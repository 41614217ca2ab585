// tavix panel: a test panel in the browser over one or more devices.
#include <atomic>
#include <chrono>
#include <climits>
#include <iostream>
#include <memory>
#include <thread>

#include "device_service.h"
#include "devices.h"
#include "registry.h"
#include "server.h"
#include "session.h"
#include "stop_signal.h"

namespace tavix::cli {
namespace {

struct Options {
  std::vector<int> ports;
  std::vector<std::string> devices;
  int baud = 9600;
  std::string listen = "127.0.0.1:8080";
  std::vector<std::string> allowHosts;
  bool token = false;
  std::vector<int> channels = {0, 1, 2, 3};
  int setting = 0;
  int range = 0;
  double intervalMs = 0;
};

// "127.0.0.1:8080", "[::1]:0", "0.0.0.0:80" into address and port.
std::pair<std::string, int> SplitListen(const std::string& text) {
  // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:0" splits
  // into "[::1]" and "0". A colon in first place would leave no address and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw Failure{kExitUsage,
                  "--listen wants ADDRESS:PORT, e.g. 127.0.0.1:8080"};
  }
  std::string address = text.substr(0, colon);
  // Takes the brackets off, "[::1]" to "::1"; the size test leaves a bare "[]" as it is.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  int port = -1;
  try {
    std::size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    // stoi stops quietly at the first character that is no digit: for "80x" it uses 2 of 3
    // characters, and the port is rejected. Empty text or a number too big for int throws, which
    // leaves the port at -1 for the range check below.
    if (used != text.size() - colon - 1) port = -1;
  } catch (const std::exception&) {
  }
  if (port < 0 || port > 65535) {
    throw Failure{kExitUsage, "--listen: the port must be from 0 to 65535"};
  }
  return {address, port};
}

void RunPanel(const Options& o) {
  const auto [address, port] = SplitListen(o.listen);
  const StopSignal stop;  // before the first thread starts
  std::vector<ChosenDevice> chosen = ChooseDevices(
      o.ports, o.devices, o.baud,
      [](const std::string& line) { std::cerr << "tavix: " << line << "\n"; });

  service::Schedule schedule;
  for (int c : o.channels) {
    service::AnalogChannel a;
    a.channel = c;
    a.setting = o.setting;
    a.range = o.range;
    schedule.analog.push_back(a);
  }
  // 2.5 ms becomes 2500 microseconds, and anything finer is cut off. The option's upper limit of
  // 3600000 ms comes to 3.6e9 microseconds, more than 32 bits can hold as a signed number, hence
  // long long.
  schedule.interval =
      std::chrono::microseconds(static_cast<long long>(o.intervalMs * 1000.0));

  // `services` owns the objects and `devices` lends them to the server. Growing the vector moves
  // the unique_ptrs but not what they point to, so the borrowed pointers stay valid.
  std::vector<std::unique_ptr<service::DeviceService>> services;
  std::vector<service::DeviceService*> devices;
  for (ChosenDevice& d : chosen) {
    services.push_back(
        std::make_unique<service::DeviceService>(std::move(d.target)));
    // Each device gets its own copy of the same schedule, in place before the server starts.
    services.back()->SetSchedule(schedule);
    devices.push_back(services.back().get());
  }

  panel::ServerSettings settings;
  settings.address = address;
  settings.port = port;
  settings.allowHosts = o.allowHosts;
  settings.requireToken = o.token;
  // Declared after `services`, so when an exception leaves this function the server is destroyed
  // before the devices it points to.
  panel::Server server(devices, settings);
  try {
    server.Start();
  } catch (const std::exception& e) {
    throw Failure{kExitError, e.what()};
  }

  // The address goes alone to stdout and is flushed at once, so a program reading a pipe gets it
  // while the panel runs; the messages go to stderr. It is asked for after Start, as port 0 leaves
  // the choice of port until then.
  std::cout << server.url() << std::endl;
  for (const service::DeviceService* d : devices) {
    std::cerr << "tavix: serving " << d->name() << "\n";
  }
  std::cerr << "tavix: Ctrl-C stops the panel\n";
  stop.Wait();
  // Must come before the services are cleared, because the server holds raw pointers to them.
  server.Stop();
  services.clear();  // closes every port
  std::cerr << "tavix: panel stopped, every port closed\n";
}

const Registrar kRegistered{
    "panel",
    "serve a test panel in the browser: live inputs, outputs, EEPROM (prints "
    "the page's address; Ctrl-C stops)",
    [](CLI::App* cmd, Output*) -> Run {
      auto o = std::make_shared<Options>();
      Numbers(cmd, "-p,--port", &o->ports,
              "serial port number, repeatable (as for the other "
              "subcommands)",
              kPortRange);
      cmd->add_option("-d,--device", o->devices,
                      "serial device file, repeatable, e.g. /dev/ttyUSB0");
      Number(cmd, "-b,--baud", &o->baud, "baud rate", kBaudRange)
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
      Numbers(cmd, "-c,--channels", &o->channels,
              "analog inputs sampled from the start (the page "
              "changes them)",
              kChannelRange)
          ->delimiter(',')
          ->capture_default_str();
      Number(cmd, "-s,--setting", &o->setting,
             "setting byte of those conversions", kSettingRange)
          ->capture_default_str();
      Number(cmd, "-r,--range", &o->range,
             "their input range: 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, "
             "3: -10..+10 V",
             kRangeRange)
          ->capture_default_str();
      cmd->add_option("--interval-ms", o->intervalMs,
                      "time between sweeps; 0: as fast as the device answers")
          ->check(CLI::Range(0.0, 3600e3))
          ->capture_default_str();
      // The Run owns a share of the options and takes no Output: this subcommand has no JSON form.
      return [o] { RunPanel(*o); };
    }};

}  // namespace
}  // namespace tavix::cli
