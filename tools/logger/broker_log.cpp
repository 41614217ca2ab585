#include "logger/broker_log.h"

#include <fnmatch.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/exit_codes.h"
#include "host/host_name.h"
#include "host/time_text.h"
#include "logger/broker_files.h"
#include "logger/reading_ledger.h"
#include "mqtt/bridge_wire.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/topic_text.h"
#include "recording/file_access.h"
#include "stop_signal/stop_signal.h"
#include "tavix.h"

namespace tavix::logger {

using recording::CheckFolder;
using recording::FindFormat;
using recording::JitterSummary;
using recording::LogError;
using recording::ParseRotation;
using recording::WallClock;
namespace {

using host::kExitBroker;
using host::kExitError;
using host::kExitUsage;

constexpr auto kTick = std::chrono::milliseconds(200);
constexpr auto kFlushInterval = std::chrono::milliseconds(500);
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// The bridges' topics that carry readings and what explains their gaps.
std::vector<std::string> Filters() {
  namespace wire = mqtt::wire;
  const std::string device = std::string(wire::kRoot) + "+/";
  return {device + wire::kAnalogInput + "+", device + wire::kDigitalInputs,
          device + wire::kInfo, device + wire::kStatus};
}

[[noreturn]] void Usage(const std::string& message) {
  throw LogFailure{kExitUsage, message};
}

// The same id on every run of a host, so a restarted logger finds its session again. A broker
// drops the older of two connections with one id, so two loggers on a host need --client-id.
std::string DefaultClientId() { return "tavix-log-" + host::HostName(); }

// Each input is an open file: as many as the system lets this process have,
// less the descriptors everything else needs; the inputs that fit.
std::size_t RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxStreams;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxStreams;
  const std::size_t open = static_cast<std::size_t>(limit.rlim_cur);
  return open > kReservedDescriptors
             ? std::min(kMaxStreams, open - kReservedDescriptors)
             : 0;
}

void Print(std::ostream& status, const std::vector<std::string>& notices) {
  for (const std::string& n : notices) status << "tavix log: " << n << "\n";
  if (!notices.empty()) status << std::flush;
}

}  // namespace

void AddBrokerLogOptions(CLI::App* cmd, BrokerLogOptions* o) {
  mqtt::AddBrokerOptions(cmd, &o->broker,
                         "log the readings that bridges publish on this "
                         "broker instead of devices here (--output is then a "
                         "folder)");
  cmd->add_option("--devices", o->devices,
                  "with --broker: the device names to log, a shell pattern "
                  "(lab*)")
      ->capture_default_str();
  cmd->add_option("--client-id", o->clientId,
                  "with --broker: the client id under which the broker keeps "
                  "the logger's session (default tavix-log-<host>)");
}

void RunBrokerLog(const LogOptions& log, const BrokerLogOptions& o,
                  std::ostream& out, std::ostream& status) {
  if (!log.devices.ports.empty() || !log.devices.paths.empty() || log.append ||
      log.count > 0) {
    Usage(
        "--broker logs from the broker: no --port, --device, --append or "
        "--count with it");
  }
#ifdef TAVIX_WITH_METRICS
  if (!log.metrics.listen.empty()) {
    Usage("--metrics shows the devices a log samples; --broker has none");
  }
#endif
  mqtt::ClientSettings client;
  std::string warning;
  double duration = 0;
  BrokerFilesSettings files;
  try {
    client = mqtt::BrokerClient(o.broker, &warning);
    if (!log.duration.empty()) duration = ParseDuration(log.duration);
    if (!log.rotate.empty()) files.rotation = ParseRotation(log.rotate);
  } catch (const std::invalid_argument& e) {
    Usage(e.what());
  }
  if (!warning.empty()) status << "tavix log: " << warning << std::endl;
  client.clientId = o.clientId.empty() ? DefaultClientId() : o.clientId;
  client.persistentSession = true;
  files.folder = log.output;
  files.format = FindFormat(log.format);
  try {
    CheckFolder(files.folder + "/");
  } catch (const LogError& e) {
    throw LogFailure{kExitError, e.what()};
  }
  const auto started = std::chrono::steady_clock::now();
  files.metadata = {{"tool_version", Tavix_Version()},
                    {"start_utc", host::IsoUtc(WallClock::now())},
                    {"broker", client.broker.Text()},
                    {"source", "broker"}};

  files.maxOpenInputs = RaiseFileLimit();
  std::mutex mu;
  BrokerFiles writer(files);
  std::string pattern = o.devices;
  mqtt::MqttClient::Handlers h;
  mqtt::MqttClient* self = nullptr;
  h.connected = [&self] {
    for (const std::string& f : Filters()) self->Subscribe(f);
  };
  h.disconnected = [&status](const std::string& why) {
    status << "tavix log: lost the broker (" << why
           << "); its session keeps the readings until we are back"
           << std::endl;
  };
  h.received = [&](const mqtt::Received& r) {
    const auto m = ReadBridgeMessage(r.topic, r.payload);
    if (!m || fnmatch(pattern.c_str(), m->device.c_str(), 0) != 0) return;
    const double monotonic = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    std::lock_guard<std::mutex> lock(mu);
    // A name the bridge could not be given names no file either.
    if (mqtt::CheckDeviceName(m->device)) {
      if (m->kind == BridgeMessage::Kind::kReading) writer.RefuseName();
      return;
    }
    writer.Take(*m, WallClock::now(), monotonic);
  };
  mqtt::MqttClient connection(client, h);
  self = &connection;
  const host::StopSignal stop(host::BrokenPipe::kIgnored);
  try {
    connection.Connect(kConnectTimeout);
  } catch (const mqtt::ConnectError& e) {
    throw LogFailure{kExitBroker, e.what()};
  }
  out << client.broker.Text() << " " << files.folder << std::endl;
  auto lastFlush = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kTick);
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - started).count();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (now - lastFlush >= kFlushInterval) {
        writer.Flush();
        lastFlush = now;
      }
      Print(status, writer.TakeNotices());
    }
    if (stop.Requested() || (duration > 0 && elapsed >= duration)) {
      break;
    }
  }
  // No message after this one: what the broker handed us (and that we
  // acknowledged) goes into the files before they close.
  connection.Disconnect();
  {
    std::lock_guard<std::mutex> lock(mu);
    writer.Close();
    Print(status, writer.TakeNotices());
  }
  const BrokerCounts c = writer.counts();
  const JitterSummary lat = writer.latency();
  out << "readings: " << c.received << " received, " << c.written
      << " written, " << c.duplicates << " duplicates skipped, " << c.gaps
      << " gaps (" << c.missing << " readings missing), " << c.Refused()
      << " refused; " << writer.files() << " inputs\n";
  if (c.Refused() > 0) {
    out << "refused: " << c.unannounced << " of devices never announced, "
        << c.unknownRun << " of runs never announced, " << c.outOfSequence
        << " out of sequence, " << c.badTime << " dated outside the window, "
        << c.badName << " of names no bridge may have, " << c.refused
        << " over " << kMaxStreams << " inputs, " << c.stopped
        << " of inputs stopped\n";
  }
  out << "latency from measurement to the logger: median " << lat.median
      << " s, p99 " << lat.p99 << " s, worst " << lat.worst << " s\n"
      << std::flush;
  const auto& stopped = writer.stoppedInputs();
  if (!stopped.empty()) {
    std::string list;
    for (const std::string& s : stopped) list += (list.empty() ? "" : "; ") + s;
    throw LogFailure{kExitError,
                     std::to_string(stopped.size()) +
                         " inputs stopped, their files could not be written: " +
                         list.substr(0, 2000)};
  }
}

}  // namespace tavix::logger
