// What the alarms cost the sampling, against tavix-sim as a child process:
// sweeps per second of 8 inputs with 32 alarms of the channel file (4 each,
// deadbands and delays) against the same sweeps with none, in pairs of
// runs, the order alternating (target: with/without >= 0.98); beside it,
// one sweep's evaluation of the 32 alarms timed alone. Asserts nothing.
//
//   tavix_alarm_bench [--pairs N]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/channels.h"
#include "service/device_service.h"
#include "sim_process.h"

namespace tavix::bench {
namespace {

using namespace std::chrono_literals;
using service::Clock;

constexpr int kInputs = 8;
constexpr double kRunSeconds = 0.5;

// 8 inputs on channels 0..7, each with a high-high, a high with a deadband
// and an on-delay, a low with an off-delay and a low-low: 32 alarms.
host::ChannelList File() {
  std::string text = R"({"inputs": [)";
  for (int i = 0; i < kInputs; ++i) {
    const std::string n = "in" + std::to_string(i);
    text += std::string(i ? "," : "") + R"({"name": ")" + n +
            R"(", "channel": )" + std::to_string(i) +
            R"(, "range": 0, "unit": "%", "scale": {"gain": 0.02},
      "alarms": [
        {"name": ")" +
            n + R"(_hh", "above": 90, "severity": "critical"},
        {"name": ")" +
            n + R"(_h", "above": 80, "deadband": 2, "on_delay": 1},
        {"name": ")" +
            n + R"(_l", "below": 20, "deadband": 2, "off_delay": 1},
        {"name": ")" +
            n + R"(_ll", "below": 10, "severity": "high"}]})";
  }
  return host::ParseChannels(text + "]}", "bench");
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string Load() {
  double avg[3] = {0, 0, 0};
  if (::getloadavg(avg, 3) != 3) return "load ?";
  char text[64];
  std::snprintf(text, sizeof text, "load %.1f %.1f %.1f", avg[0], avg[1],
                avg[2]);
  return text;
}

// Sweeps per second of one run, with the file's alarms or none.
double SweepRate(const std::string& path, const host::ChannelList& list,
                 bool alarms) {
  service::Options options;
  if (alarms) options.alarms = host::AlarmsOf(list);
  service::DeviceService s(
      {path, [path] { return Tavix_ComIniPath(path.c_str(), 115200); },
       nullptr},
      options);
  service::Schedule schedule;
  schedule.analog = host::SweepChannels(list.inputs);
  s.SetSchedule(schedule);
  service::Status st = s.status();
  const auto deadline = Clock::now() + 30s;
  while (st.connection != service::Connection::kUp) {
    if (Clock::now() > deadline) return 0;
    st = s.WaitForChange(st.generation, 100ms);
  }
  std::this_thread::sleep_for(200ms);
  const std::uint64_t from = s.status().counters.samples;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
  const std::uint64_t to = s.status().counters.samples;
  return static_cast<double>(to - from) / Seconds(Clock::now() - start);
}

// One sweep's evaluation alone: the readings found and converted, and the
// 32 machines stepped, as the service's worker does it.
double EvaluationSeconds(const host::ChannelList& list) {
  const service::Alarms alarms = host::AlarmsOf(list);
  std::vector<service::AlarmMachine> machines(alarms.rules.begin(),
                                              alarms.rules.end());
  const auto layout = host::SweepChannels(list.inputs);
  service::Sample sample;
  sample.analog.assign(layout.size(), 0x8000);
  std::vector<std::optional<double>> values;
  constexpr int kCalls = 200000;
  int changes = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    sample.analog[0] = (i & 1) ? 0x1000 : 0xF000;  // one input swings
    values.assign(machines.size(), std::nullopt);
    alarms.read(layout, sample, values);
    for (std::size_t a = 0; a < machines.size(); ++a) {
      changes += machines[a].Step(values[a], i * 1e-3) ? 1 : 0;
    }
  }
  const double each = Seconds(Clock::now() - start) / kCalls;
  return changes >= 0 ? each : 0;  // the changes keep the loop's work
}

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/tavix-alarm-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

int Main(int argc, char** argv) {
  int pairs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pairs") pairs = std::atoi(argv[i + 1]);
  }
  std::printf("\n== Alarms (the device service against tavix-sim)\n");
  std::fflush(stdout);
  try {
    const host::ChannelList list = File();
    Folder dir;
    const std::string path = dir.path + "/usb-Tavix";
    SimProcess device(TAVIX_BENCH_SIM, path, dir.path + "/control");
    const std::string load = Load();
    std::vector<double> with, without, ratio;
    for (int i = 0; i < pairs; ++i) {
      double a = 0;
      double b = 0;
      if (i % 2 == 0) {
        a = SweepRate(path, list, true);
        b = SweepRate(path, list, false);
      } else {
        b = SweepRate(path, list, false);
        a = SweepRate(path, list, true);
      }
      with.push_back(a);
      without.push_back(b);
      ratio.push_back(b > 0 ? a / b : 0);
    }
    const double r = Median(ratio);
    const double step = EvaluationSeconds(list);
    const double sweep = 1 / Median(without);
    std::printf(
        "  sweeps/s with 32 alarms %8.0f, without %8.0f (%d inputs, medians "
        "of %d runs)\n  with/without %6.3f   target >= 0.98   %s   (%s)\n",
        Median(with), Median(without), kInputs, pairs, r,
        r >= 0.98 ? "PASS" : "FAIL", load.c_str());
    std::printf(
        "  the 32 alarms' evaluation alone %.2f us a sweep, of a sweep of "
        "%.1f us: %.4f of the rate kept\n",
        step * 1e6, sweep * 1e6, sweep / (sweep + step));
  } catch (const std::exception& e) {
    std::printf("  failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tavix::bench

int main(int argc, char** argv) { return tavix::bench::Main(argc, argv); }
