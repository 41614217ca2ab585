// The device service's reconnection figures against tavix-sim, a child
// process unplugged and plugged in again through its control FIFO (run by
// scripts/bench.sh, or alone with scripts/bench.sh --reconnect):
//   - the reopen time once the device is back, over 100 cycles (target:
//     within 1 s), with the service's default options;
//   - open descriptors, threads and RSS of this process, which runs the
//     service, before and after 1000 cycles (target: where they started);
//   - what the device model costs: sweeps per second with each sweep's
//     readings followed in the model against without (target >= 0.98).
// Each figure has the load averages beside it. Asserts nothing.
//
//   tavix_reconnect_bench [--reopens N] [--cycles N] [--pairs N]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/device_service.h"
#include "sim_process.h"

namespace tavix::bench {
namespace {

using namespace std::chrono_literals;
using service::Clock;
using service::Connection;
using service::DeviceService;

struct Resources {
  long descriptors = 0;
  long threads = 0;
  long rssKb = 0;
};

long StatusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, n, name) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}

Resources Measure() {
  Resources r;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++r.descriptors;
  }
  r.threads = StatusField("Threads:");
  r.rssKb = StatusField("VmRSS:");
  return r;
}

std::string Load() {
  double avg[3] = {0, 0, 0};
  if (::getloadavg(avg, 3) != 3) return "load ?";
  char text[64];
  std::snprintf(text, sizeof text, "load %.1f %.1f %.1f", avg[0], avg[1],
                avg[2]);
  return text;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const char* Mark(bool pass) { return pass ? "PASS" : "FAIL"; }

// Waits until the service's connection is `want` with at least `opens`
// opens; false after 30 s.
bool WaitFor(const DeviceService& s, Connection want, std::uint64_t opens) {
  service::Status st = s.status();
  const auto deadline = Clock::now() + 30s;
  while (st.connection != want || st.counters.opens < opens) {
    if (Clock::now() > deadline) return false;
    st = s.WaitForChange(st.generation, 100ms);
  }
  return true;
}

service::Target ByPath(const std::string& path) {
  return {path, [path] { return Tavix_ComIniPath(path.c_str(), 115200); },
          nullptr};
}

// A front end's schedule: two inputs and the digital ones.
service::Schedule Sampling(std::chrono::microseconds interval) {
  service::Schedule s;
  for (int channel : {0, 1}) {
    service::AnalogChannel a;
    a.channel = channel;
    s.analog.push_back(a);
  }
  s.interval = interval;
  return s;
}

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/tavix-reconnect-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

// The device comes back at any point of the service's retry interval: a
// random wait after the service saw it go.
void ReopenTimes(const std::string& sim, int cycles) {
  Folder dir;
  SimProcess device(sim, dir.path + "/usb-Tavix", dir.path + "/control");
  DeviceService s(ByPath(dir.path + "/usb-Tavix"));
  s.SetSchedule(Sampling(10ms));
  const std::string load = Load();
  if (!WaitFor(s, Connection::kUp, 1)) {
    std::printf("  reopen: the service never came up\n");
    return;
  }
  std::mt19937 random(1);
  const auto interval = service::Options{}.reopenInterval;
  std::uniform_int_distribution<int> phase(
      0, static_cast<int>(interval.count()) + 100);
  std::vector<double> took;
  for (int i = 0; i < cycles; ++i) {
    const std::uint64_t opens = s.status().counters.opens;
    if (device.Command("unplug") != "unplugged" ||
        !WaitFor(s, Connection::kGone, opens)) {
      std::printf("  reopen: cycle %d did not unplug\n", i);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    const auto back = Clock::now();
    if (device.Command("replug").rfind("plugged in", 0) != 0 ||
        !WaitFor(s, Connection::kUp, opens + 1)) {
      std::printf("  reopen: cycle %d did not come back\n", i);
      return;
    }
    took.push_back(Seconds(Clock::now() - back));
  }
  const double worst = *std::max_element(took.begin(), took.end());
  std::printf(
      "  reopen after the device is back   median %6.3f s, worst %6.3f s "
      "over %d cycles   target <= 1 s   %s   (%s, retry every %lld ms)\n",
      Median(took), worst, cycles, Mark(worst <= 1.0), load.c_str(),
      static_cast<long long>(interval.count()));
}

// Unplugged and plugged in again at once, each time until the service has
// opened the device again; quick retries, so that 1000 cycles take about a
// minute. The model's changes and the history are bounded: small bounds
// here, filled during the warm-up, so that what the figures show is what
// the cycles themselves leave behind.
void Soak(const std::string& sim, int cycles) {
  Folder dir;
  SimProcess device(sim, dir.path + "/usb-Tavix", dir.path + "/control");
  service::Options options;
  options.reopenInterval = 20ms;
  options.modelChanges = 256;
  options.history.recentSamples = 256;
  options.history.coarseBuckets = 16;
  DeviceService s(ByPath(dir.path + "/usb-Tavix"), options);
  s.SetSchedule(Sampling(10ms));
  auto cycle = [&](int i) {
    const std::uint64_t opens = s.status().counters.opens;
    if (device.Command("unplug") != "unplugged" ||
        device.Command("replug").rfind("plugged in", 0) != 0 ||
        !WaitFor(s, Connection::kUp, opens + 1)) {
      std::printf("  soak: cycle %d did not come back\n", i);
      return false;
    }
    return true;
  };
  if (!WaitFor(s, Connection::kUp, 1)) return;
  // Warm-up: the first of everything, and the bounded buffers full (16
  // coarse buckets of 0.1 s).
  const auto warm = Clock::now() + 3s;
  for (int i = 0; i < 100 || Clock::now() < warm; ++i) {
    if (!cycle(i)) return;
  }
  const std::string loadBefore = Load();
  const Resources before = Measure();
  const auto start = Clock::now();
  for (int i = 0; i < cycles; ++i) {
    if (!cycle(i)) return;
  }
  const double took = Seconds(Clock::now() - start);
  const Resources after = Measure();
  const std::uint64_t opens = s.status().counters.opens;
  std::printf("  %d unplug/replug cycles (%llu opens, %.0f s; %s, then %s)\n",
              cycles, static_cast<unsigned long long>(opens), took,
              loadBefore.c_str(), Load().c_str());
  const struct {
    const char* what;
    long before, after;
  } rows[] = {{"open descriptors", before.descriptors, after.descriptors},
              {"threads", before.threads, after.threads},
              {"RSS, kB", before.rssKb, after.rssKb}};
  for (const auto& r : rows) {
    // RSS may move by a page or two of the allocator's; more is growth.
    const bool flat = std::string(r.what) == "RSS, kB"
                          ? r.after - r.before <= 64
                          : r.after == r.before;
    std::printf("    %-18s before %8ld   after %8ld   target flat   %s\n",
                r.what, r.before, r.after, Mark(flat));
  }
}

// Sweeps per second of one run of `seconds`, the model following the
// readings or not.
double SweepRate(const std::string& path, bool model, double seconds,
                 std::chrono::milliseconds outputCheck =
                     service::Options{}.outputCheckInterval) {
  service::Options options;
  options.sweepsUpdateModel = model;
  options.outputCheckInterval = outputCheck;
  DeviceService s(ByPath(path), options);
  if (!WaitFor(s, Connection::kUp, 1)) return 0;
  s.SetSchedule(Sampling(0us));
  std::this_thread::sleep_for(200ms);
  const std::uint64_t from = s.status().counters.samples;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::uint64_t to = s.status().counters.samples;
  return static_cast<double>(to - from) / Seconds(Clock::now() - start);
}

constexpr double kRunSeconds = 0.5;

// What a sweep's model update costs on its own, as the sweep makes it (the
// channels' list and DeviceModel::Inputs, the digital inputs unchanged).
double ModelUpdateSeconds(const service::Schedule& schedule) {
  service::DeviceModel model;
  const std::vector<std::int32_t> codes(schedule.analog.size(), 0x8000);
  constexpr int kCalls = 200000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    std::vector<int> channels;
    channels.reserve(schedule.analog.size());
    for (const service::AnalogChannel& a : schedule.analog) {
      channels.push_back(a.channel);
    }
    model.Inputs(channels, codes, 0x00FF, true, i * 1e-3);
  }
  return Seconds(Clock::now() - start) / kCalls;
}

// Pairs of runs, the order in each pair alternating, so that a change in
// the machine's load falls on both alike; the median of the pairs' ratios.
void ModelCost(int pairs) {
  Folder dir;
  const std::string path = dir.path + "/usb-Tavix";
  SimProcess device(TAVIX_BENCH_SIM, path, dir.path + "/control");
  const std::string load = Load();
  std::vector<double> with, without, ratio;
  for (int i = 0; i < pairs; ++i) {
    double a = 0;
    double b = 0;
    if (i % 2 == 0) {
      a = SweepRate(path, true, kRunSeconds);
      b = SweepRate(path, false, kRunSeconds);
    } else {
      b = SweepRate(path, false, kRunSeconds);
      a = SweepRate(path, true, kRunSeconds);
    }
    with.push_back(a);
    without.push_back(b);
    ratio.push_back(b > 0 ? a / b : 0);
  }
  const double r = Median(ratio);
  const double update = ModelUpdateSeconds(Sampling(0us));
  const double sweep = 1 / Median(without);
  std::printf(
      "  sweeps/s with the model %8.0f, without %8.0f (2 inputs, medians of "
      "%d runs)\n  with/without %6.3f   target >= 0.98   %s   (%s)\n",
      Median(with), Median(without), pairs, r, Mark(r >= 0.98), load.c_str());
  std::printf(
      "  the model's update alone %.2f us a sweep, of a sweep of %.1f us: "
      "%.4f of the rate kept\n",
      update * 1e6, sweep * 1e6, sweep / (sweep + update));
}

// What the service's check of the outputs (once a second by default)
// costs a device sampled as fast as it answers: pairs of runs long enough
// to hold a few checks, with it and without.
void OutputCheckCost(int pairs) {
  Folder dir;
  const std::string path = dir.path + "/usb-Tavix";
  SimProcess device(TAVIX_BENCH_SIM, path, dir.path + "/control");
  const std::string load = Load();
  constexpr double kSeconds = 3.5;
  std::vector<double> ratio;
  for (int i = 0; i < pairs; ++i) {
    const auto off = std::chrono::milliseconds(0);
    double with = 0;
    double without = 0;
    if (i % 2 == 0) {
      with = SweepRate(path, true, kSeconds);
      without = SweepRate(path, true, kSeconds, off);
    } else {
      without = SweepRate(path, true, kSeconds, off);
      with = SweepRate(path, true, kSeconds);
    }
    ratio.push_back(without > 0 ? with / without : 0);
  }
  const double r = Median(ratio);
  std::printf(
      "  the outputs checked every %lld ms: %.4f of the sweep rate kept "
      "(median of %d pairs)   target >= 0.98   %s   (%s)\n",
      static_cast<long long>(service::Options{}.outputCheckInterval.count()),
      r, pairs, Mark(r >= 0.98), load.c_str());
}

int Main(int argc, char** argv) {
  int reopens = 100;
  int cycles = 1000;
  int pairs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--reopens") reopens = value;
    if (name == "--cycles") cycles = value;
    if (name == "--pairs") pairs = value;
  }
  std::printf("\n== Reconnection (the device service against tavix-sim)\n");
  std::fflush(stdout);
  try {
    // A count of 0 leaves that figure out.
    if (reopens > 0) ReopenTimes(TAVIX_BENCH_SIM, reopens);
    std::fflush(stdout);
    if (cycles > 0) Soak(TAVIX_BENCH_SIM, cycles);
    std::fflush(stdout);
    if (pairs > 0) ModelCost(pairs);
    std::fflush(stdout);
    if (pairs > 0) OutputCheckCost(std::max(3, pairs / 6));
  } catch (const std::exception& e) {
    std::printf("  failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tavix::bench

int main(int argc, char** argv) { return tavix::bench::Main(argc, argv); }
