// What a Prometheus scrape every second costs the sampling, against
// tavix-sim as a child process: sweeps per second of 8 inputs with a
// /metrics endpoint scraped once a second (as a short scrape interval
// does) against the same sweeps with no endpoint, in pairs of 3 s runs,
// the order alternating (target: with/without >= 0.99); beside it, one
// scrape's rendering timed alone and a scrape's round trip. Asserts
// nothing.
//
//   tavix_metrics_bench [--pairs N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/channels.h"
#include "metrics/endpoint.h"
#include "metrics/registry.h"
#include "service/device_service.h"
#include "sim_process.h"

namespace tavix::bench {
namespace {

using namespace std::chrono_literals;
using service::Clock;

constexpr int kInputs = 8;
constexpr auto kRun = 3s;  // three scrapes a run

// Builds the list as JSON text and passes it through the ordinary parser. The comma goes before
// each entry but the first, so i = 1 adds `,{"name": "in1", "channel": 1, ...` with an alarm in1_h
// above 80.
host::ChannelList File() {
  std::string text = R"({"inputs": [)";
  for (int i = 0; i < kInputs; ++i) {
    text += std::string(i ? "," : "") + R"({"name": "in)" + std::to_string(i) +
            R"(", "channel": )" + std::to_string(i) +
            R"(, "range": 0, "unit": "%", "scale": {"gain": 0.02},
               "alarms": [{"name": "in)" +
            std::to_string(i) + R"(_h", "above": 80}]})";
  }
  return host::ParseChannels(text + "]}", "bench");
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count gives the upper of
// the two middle values: with 8 pairs that is v[4], the fifth smallest. An empty list, as from a
// run without scrapes, gives 0.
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

// One GET /metrics; the bytes of the reply, 0 when it failed.
std::size_t Scrape(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t got = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: b\r\n\r\n";
    // With MSG_NOSIGNAL, a connection the endpoint has already closed gives an error here instead
    // of a SIGPIPE that would end the bench.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char b[16384];
    // Reads until the endpoint closes the connection or an error occurs, so the count covers the
    // reply's headers as well as its body, and the caller's round trip lasts until the close.
    for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) > 0;) {
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return got;
}

// The endpoint runs on default settings, so its port is read back from its URL. std::stoi stops at
// the first character that is no digit: a URL ending in :9105/metrics gives 9105.
int PortOf(const metrics::Endpoint& e) {
  const std::string url = e.url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// The zeros also stand for a run whose device never came up; Main then gets a ratio of 0 for that
// pair.
struct Run {
  double rate = 0;
  double scrapeSeconds = 0;  // the median round trip, when scraped
  std::size_t bytes = 0;
};

// Sweeps per second of one run, scraped once a second or with no endpoint.
Run SweepRate(const std::string& path, const host::ChannelList& list,
              bool scraped) {
  // The alarms are set in both kinds of run, so that their cost cancels out in the ratio and the
  // endpoint is what differs.
  service::Options options;
  options.alarms = host::AlarmsOf(list);
  service::DeviceService s(
      {path, [path] { return Tavix_ComIniPath(path.c_str(), 115200); },
       nullptr},
      options);
  service::Schedule schedule;
  schedule.analog = host::SweepChannels(list.inputs);
  s.SetSchedule(schedule);
  service::Status st = s.status();
  // A device that is not up within 30 s ends the run with zero figures instead of an exception, so
  // the remaining pairs still run.
  const auto deadline = Clock::now() + 30s;
  while (st.connection != service::Connection::kUp) {
    if (Clock::now() > deadline) return {};
    st = s.WaitForChange(st.generation, 100ms);
  }
  // Lets the sampling settle, so that the first sweeps after the connection stay out of the count.
  std::this_thread::sleep_for(200ms);
  // The order of declaration matters: the endpoint's callback refers to the registry, and the
  // registry holds a pointer to the service. Destruction goes in reverse, so the endpoint goes
  // first and cannot render from something already gone.
  metrics::Registry registry;
  registry.AddDevice({"usb-Tavix", &s, list.inputs});
  std::unique_ptr<metrics::Endpoint> endpoint;
  if (scraped) {
    endpoint = std::make_unique<metrics::Endpoint>(
        metrics::EndpointSettings{}, [&registry] { return registry.Render(); },
        nullptr);
  }
  Run run;
  std::vector<double> trips;
  const std::uint64_t from = s.status().counters.samples;
  const auto start = Clock::now();
  // Scrapes are due at fixed times from the start, 0, 1 and 2 s for a run of 3 s, so the time one
  // takes does not push back the next. The min keeps the last sleep from passing the end of the
  // run.
  for (auto next = start; next < start + kRun; next += 1s) {
    if (endpoint) {
      const auto t = Clock::now();
      run.bytes = Scrape(PortOf(*endpoint));
      trips.push_back(Seconds(Clock::now() - t));
    }
    std::this_thread::sleep_until(std::min(next + 1s, start + kRun));
  }
  const std::uint64_t to = s.status().counters.samples;
  // Divides by the time that really passed, not by kRun, so a late wake-up does not raise the
  // rate: 30000 samples in 3.002 s count as 9993 a second.
  run.rate = static_cast<double>(to - from) / Seconds(Clock::now() - start);
  run.scrapeSeconds = Median(trips);
  return run;
}

// One scrape's text rendered alone, as the endpoint does for each.
double RenderSeconds(const std::string& path, const host::ChannelList& list) {
  service::DeviceService s(
      {path, [path] { return Tavix_ComIniPath(path.c_str(), 115200); },
       nullptr},
      {});
  service::Schedule schedule;
  schedule.analog = host::SweepChannels(list.inputs);
  s.SetSchedule(schedule);
  // Gives the service time to connect and take readings. It keeps running while the renderings are
  // timed.
  std::this_thread::sleep_for(500ms);
  metrics::Registry registry;
  registry.AddDevice({"usb-Tavix", &s, list.inputs});
  constexpr int kCalls = 2000;
  // Adding up the sizes makes use of each result, so the calls cannot be dropped as having no
  // effect.
  std::size_t bytes = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) bytes += registry.Render().size();
  return bytes > 0 ? Seconds(Clock::now() - start) / kCalls : 0;
}

struct Folder {
  Folder() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavix-metrics-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

// Options come as pairs of name and value, and unknown names are skipped. A missed target prints
// FAIL but still returns 0; only an exception gives 1.
int Main(int argc, char** argv) {
  int pairs = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pairs") pairs = std::atoi(argv[i + 1]);
  }
  std::printf("\n== Metrics (a scrape a second, against tavix-sim)\n");
  std::fflush(stdout);
  try {
    const host::ChannelList list = File();
    // Declared before the simulator, so that the simulator is destroyed first and the folder
    // holding its port and control paths is removed after it.
    Folder dir;
    const std::string path = dir.path + "/usb-Tavix";
    SimProcess device(TAVIX_BENCH_SIM, path, dir.path + "/control");
    const std::string load = Load();
    std::vector<double> with, without, ratio, trips;
    std::size_t bytes = 0;
    for (int i = 0; i < pairs; ++i) {
      Run a, b;
      // Even pairs run the scraped half first and odd pairs last, so a steady drift in the
      // machine's load favours neither. Each run's service is gone before the next one opens the
      // device.
      if (i % 2 == 0) {
        a = SweepRate(path, list, true);
        b = SweepRate(path, list, false);
      } else {
        b = SweepRate(path, list, false);
        a = SweepRate(path, list, true);
      }
      with.push_back(a.rate);
      without.push_back(b.rate);
      trips.push_back(a.scrapeSeconds);
      bytes = a.bytes;
      ratio.push_back(b.rate > 0 ? a.rate / b.rate : 0);
    }
    // The median of the pairs' own ratios, each from two neighbouring runs. It need not equal the
    // quotient of the two medians printed beside it.
    const double r = Median(ratio);
    std::printf(
        "  sweeps/s scraped every second %8.0f, no endpoint %8.0f (%d "
        "inputs, medians of %d runs of %lld s)\n  with/without %6.4f   "
        "target >= 0.99   %s   (%s)\n",
        Median(with), Median(without), kInputs, pairs,
        static_cast<long long>(kRun.count()), r, r >= 0.99 ? "PASS" : "FAIL",
        load.c_str());
    // RenderSeconds runs while these arguments are evaluated, with a service of its own, after all
    // the pairs are done.
    std::printf(
        "  a scrape: %zu bytes, round trip %.0f us (median); its rendering "
        "alone %.1f us\n",
        bytes, Median(trips) * 1e6, RenderSeconds(path, list) * 1e6);
  } catch (const std::exception& e) {
    std::printf("  failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tavix::bench

int main(int argc, char** argv) { return tavix::bench::Main(argc, argv); }
