// The benchmark command: round trips of Tavix_DI through the library, the
// floor and two peers against one fast device, the allocations of an
// exchange, the device search over missing ports, the read timeouts and
// Tavix_ADV. Prints every figure with its target; asserts nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "contenders.h"
#include "device.h"
#include "ports.h"
#include "sim/port_link.h"
#include "sim/pty.h"
#include "tavix.h"
#include "timing.h"

namespace tavix::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The fast device's port number: main links it as COM1 in portDir, and BM_LibSerialPort builds the
// same link name from it.
constexpr int kPort = 1;
constexpr int kBaud = 115200;
// One run of the script makes this many round trips, and BM_PySerial divides the script's time by
// it to get a per-exchange figure like the others.
constexpr int kPythonRoundTrips = 3000;
// Many short runs, shuffled among the contenders, so that a change in the
// machine's load falls on all of them alike.
constexpr double kExchangeSeconds = 0.1;

// Benchmark-only state shared by the benchmark functions.
struct Setup {
  // main creates both folders and removes them at the end; the benchmarks choose one through
  // UsePortDir.
  std::string portDir;   // COM1 -> the fast device
  std::string emptyDir;  // no ports at all
  std::unique_ptr<Responder> device;
  std::string python;
  std::string pyserialScript;
};
// Points at main's local Setup. The benchmark functions receive only a State, so main must set
// this before it runs them.
Setup* g_setup = nullptr;

// mkdtemp writes the unique name into the template itself, hence a writable array; the return
// copies it into a string. The caller removes the folder.
std::string MakeTempDir() {
  char tmpl[] = "/tmp/tavix-bench-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return dir;
}

// Replaces any earlier value. The runs are interleaved at random and want different folders, so
// each one that opens ports by number sets its own first.
void UsePortDir(const std::string& dir) {
  ::setenv("TAVIX_PORT_DIR", dir.c_str(), 1);
}

// Opens and closes the port outside the timed loop, so that an iteration is one Tavix_DI call and
// the check of its value.
void BM_Library(benchmark::State& state) {
  UsePortDir(g_setup->portDir);
  const TavixPort h = Tavix_ComIni(kPort, kBaud);
  if (h == TAVIX_NO_PORT) {
    state.SkipWithError("Tavix_ComIni failed");
    return;
  }
  for (int i = 0; i < 100; ++i) Tavix_DI(h);  // warm up
  // Taken after the warm-up, so allocations made by the opening or the first 100 calls do not
  // count. The counter belongs to this thread, which also makes the calls.
  const std::uint64_t before = ThreadAllocations();
  for (auto _ : state) {
    if (Tavix_DI(h) != kReplyValue) {
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      state.SkipWithError("wrong result");
      break;
    }
  }
  const std::uint64_t allocations = ThreadAllocations() - before;
  // kAvgIterations divides by the iterations: 5 allocations in 1000 exchanges show as 0.005, so
  // even a rare one keeps the figure from being 0.
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  Tavix_CloseCom(h);
}

// Warms the port up, then makes one round trip per iteration; `exchange`
// is false for a wrong reply.
template <class Exchange>
void RoundTrips(benchmark::State& state, bool opened, Exchange exchange) {
  if (!opened) {
    state.SkipWithError("open failed");
    return;
  }
  // The results of these calls are ignored; a reply is checked only within the timed loop.
  for (int i = 0; i < 100; ++i) exchange();
  for (auto _ : state) {
    if (!exchange()) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
}

void BM_Floor(benchmark::State& state) {
  FloorPort port(g_setup->device->path());
  RoundTrips(state, port.ok(), [&port] { return port.Exchange(); });
}

// state.range(0): 1 with the queue-count requests, 0 without.
void BM_FloorPurge(benchmark::State& state) {
  FloorPort port(g_setup->device->path());
  const bool counts = state.range(0) != 0;
  RoundTrips(state, port.ok(),
             [&port, counts] { return port.ExchangeAfterPurge(counts); });
}

void BM_LibSerialPort(benchmark::State& state) {
  LibSerialPortPort port(g_setup->portDir + "/COM" + std::to_string(kPort));
  RoundTrips(state, port.ok(), [&port] { return port.Exchange(); });
}

// A time as the peer's argument: seconds, to the millisecond.
std::string Seconds(sys::Milliseconds t) {
  char text[32];
  // For example, 1600 ms becomes "1.600".
  std::snprintf(text, sizeof text, "%.3f",
                std::chrono::duration<double>(t).count());
  return text;
}

// One iteration is one run of the script, with the library's timeouts; its
// own clock excludes the interpreter's start-up.
void BM_PySerial(benchmark::State& state) {
  // The order of the arguments is fixed by the script: device path, round trips, then the reply,
  // write and interval timeouts.
  const std::string cmd =
      g_setup->python + " " + g_setup->pyserialScript + " " +
      g_setup->device->path() + " " + std::to_string(kPythonRoundTrips) + " " +
      Seconds(kSilentReplyTime) + " " + Seconds(kFrameWriteTime) + " " +
      Seconds(kReplyIntervalTime);
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    // Stays at -1 unless the script prints a number, so a failed start and unreadable output both
    // end in the error branch below.
    double seconds = -1;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    // Waits for the script to end. A script that printed a time but exited with an error is
    // rejected too.
    const int status = p == nullptr ? -1 : ::pclose(p);
    if (seconds <= 0 || status != 0) {
      state.SkipWithError("pyserial peer failed (python3-serial missing?)");
      break;
    }
    // The benchmark is registered with manual time, so this is the only time it sees: 0.3 s for
    // 3000 round trips is reported as 100 us.
    state.SetIterationTime(seconds / kPythonRoundTrips);
  }
}

void BM_ADV(benchmark::State& state) {
  std::int32_t code = 0;
  std::int32_t range = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Tavix_ADV(range, code));
    // The step is odd, so the walk visits all 65536 codes before it repeats. After nine steps,
    // 71271 wraps to 5735.
    code = (code + 7919) & 0xFFFF;
    range = (range + 1) & 3;
  }
}

// The device search with every one of its 63 opens failing; its port list
// goes to /dev/null.
void BM_FComMissing(benchmark::State& state) {
  UsePortDir(g_setup->emptyDir);
  // Text still buffered here belongs on the real stdout, so it must leave before descriptor 1 is
  // redirected.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 1);
  bool ok = true;
  for (auto _ : state) {
    // Once a search has returned something other than -1, the && skips the remaining searches; the
    // error is raised after stdout is restored.
    ok = ok && Tavix_FCom(0x1234, kBaud) == -1;
    // Empties stdio's buffer while descriptor 1 still points at /dev/null. Otherwise the last port
    // list would come out on the restored stdout.
    std::fflush(stdout);
  }
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
  if (!ok) state.SkipWithError("Tavix_FCom found a port in an empty folder");
}

// Collects seconds per exchange of every repetition, by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}  // plain text, no colour
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as the mean and the median;
      // taken in, they would count as extra samples. The test for zero iterations protects the
      // division below.
      if (run.run_type != Run::RT_Iteration || run.error_occurred ||
          run.iterations == 0) {
        continue;
      }
      // The registered name without arguments or options, which is the key PrintSummary looks up.
      // This is why the two forms of BM_FloorPurge are registered under different names.
      const std::string name = run.run_name.function_name;
      // The accumulated time is in seconds whatever unit a benchmark displays, so BM_FComMissing
      // needs no conversion here.
      seconds[name].push_back(run.real_accumulated_time /
                              static_cast<double>(run.iterations));
      const auto a = run.counters.find("allocs");
      if (a != run.counters.end()) allocs.push_back(a->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> seconds;
  // One entry per repetition of BM_Library, the only benchmark that sets this counter.
  std::vector<double> allocs;
};

// Works on its own copy, so the caller's order, which Ratios pairs by, survives the sort. An empty
// list gives NAN, and as comparisons with NAN are false, PrintSummary marks such a figure FAIL.
// For {1, 2, 3, 10} the result is 2.5.
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ratio a/b of each repetition, pairing repetitions in order.
std::vector<double> Ratios(const std::vector<double>& a,
                           const std::vector<double>& b) {
  std::vector<double> out;
  // The shorter list sets the length; when either contender has no runs the result is empty and
  // its median NAN.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    out.push_back(a[i] / b[i]);
  }
  return out;
}

const char* Mark(bool pass) { return pass ? "PASS" : "FAIL"; }

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Allocations over one call of each of the 12 device exports on the fast
// device (which answers every command), or -1 when the port did not open.
long long ExportAllocations() {
  UsePortDir(g_setup->portDir);
  const TavixPort h = Tavix_ComIni(kPort, kBaud);
  if (h == TAVIX_NO_PORT) return -1;
  std::int32_t id = 0;
  std::int32_t word = 0;
  // Between the opening and the closing of the port, so that neither counts. The results of the
  // calls are not checked, only kept from being optimised away.
  const std::uint64_t before = ThreadAllocations();
  benchmark::DoNotOptimize(Tavix_Info(h, &id, &word));
  benchmark::DoNotOptimize(Tavix_AD(h, 1, 2, 1, 50));
  benchmark::DoNotOptimize(Tavix_CAL(h));
  benchmark::DoNotOptimize(Tavix_DA(h, 1, 0, 1234));
  benchmark::DoNotOptimize(Tavix_DA_Data(h, 1, 0, 1234));
  benchmark::DoNotOptimize(Tavix_DA_Update(h));
  benchmark::DoNotOptimize(Tavix_RDA(h, 1));
  benchmark::DoNotOptimize(Tavix_DI(h));
  benchmark::DoNotOptimize(Tavix_DO(h, 0x55));
  benchmark::DoNotOptimize(Tavix_RDO(h));
  benchmark::DoNotOptimize(Tavix_EEP_RD(h, 12));
  benchmark::DoNotOptimize(Tavix_EEP_WR(h, 12, 34));
  const std::uint64_t seen = ThreadAllocations() - before;
  Tavix_CloseCom(h);
  return static_cast<long long>(seen);
}

struct TimeoutFigures {
  std::vector<double> silentMs;    // call length, against kSilentReplyTime
  std::vector<double> intervalMs;  // last byte to return, kReplyIntervalTime
};

// A silent device, and one that sends 3 of its 6 bytes and stops.
TimeoutFigures MeasureTimeouts(int runs) {
  TimeoutFigures f;
  // A folder of its own, in which ports 2 and 3 lead to the two slow devices below.
  const std::string dir = MakeTempDir();
  UsePortDir(dir);
  {
    // Nothing reads or answers at the master side, so the command frame goes out and no reply
    // comes.
    sim::Pty silent;
    sim::LinkPort(dir, 2, silent.slavePath());
    const TavixPort h = Tavix_ComIni(2, kBaud);
    // A port that did not open gives no runs, which PrintTimeout reports as FAIL.
    for (int i = 0; h != TAVIX_NO_PORT && i < runs; ++i) {
      const auto start = Clock::now();
      const std::int32_t r = Tavix_DI(h);
      const auto end = Clock::now();
      if (r == -1) f.silentMs.push_back(Ms(end - start));
    }
    Tavix_CloseCom(h);
  }
  {
    Responder partial(3);
    sim::LinkPort(dir, 3, partial.path());
    const TavixPort h = Tavix_ComIni(3, kBaud);
    for (int i = 0; h != TAVIX_NO_PORT && i < runs; ++i) {
      const std::int32_t r = Tavix_DI(h);
      const auto end = Clock::now();
      // The device's process stamps the time just after its write, in shared memory. Both
      // processes read the same monotonic clock, so the difference is the wait after the last
      // byte.
      if (r == -1) f.intervalMs.push_back(Ms(end - partial.lastReply()));
    }
    Tavix_CloseCom(h);
  }
  std::filesystem::remove_all(dir);
  return f;
}

// "silent read, against 1600 ms"
std::string Against(const char* what, double ms) {
  return std::string(what) + ", against " +
         std::to_string(static_cast<long long>(ms)) + " ms";
}

void PrintTimeout(const char* what, const std::vector<double>& ms,
                  double target) {
  std::vector<double> off;
  // Signed: positive when the call returned later than the target, negative when earlier.
  for (double x : ms) off.push_back(x - target);
  if (ms.empty()) {
    std::printf("  %-34s no run ended in a timeout   FAIL\n", what);
    return;
  }
  std::printf("  %-34s median %8.1f ms (%+.1f), worst %+.1f ms over %zu runs\n",
              what, Median(ms), Median(off),
              *std::max_element(off.begin(), off.end(),
                                [](double a, double b) {
                                  return std::fabs(a) < std::fabs(b);
                                }),
              ms.size());
}

void PrintSummary(const Collector& c, const TimeoutFigures& t,
                  long long exportAllocations) {
  // A benchmark that was filtered out or failed gives an empty list rather than an error, and its
  // figures then come out as nan.
  auto get = [&c](const char* name) {
    const auto it = c.seconds.find(name);
    return it == c.seconds.end() ? std::vector<double>{} : it->second;
  };
  const auto lib = get("BM_Library");
  const auto floor = get("BM_Floor");
  const auto floorPurge = get("BM_FloorPurge");
  const auto floorPurgeOnly = get("BM_FloorPurgeOnly");
  const auto lsp = get("BM_LibSerialPort");
  const auto py = get("BM_PySerial");

  std::printf("\n== Tavix_DI round trips on a pseudo-terminal, fast device\n");
  std::printf("  %-26s %14s %14s %8s\n", "contender", "round trips/s",
              "us/round trip", "runs");
  const struct {
    const char* name;
    const std::vector<double>* s;
  } rows[] = {{"library (Tavix_DI)", &lib},
              {"floor (write, poll, read)", &floor},
              {"floor + purge", &floorPurgeOnly},
              {"floor + status and purge", &floorPurge},
              {"libserialport", &lsp},
              {"pyserial", &py}};
  for (const auto& row : rows) {
    const double m = Median(*row.s);
    // m is in seconds per round trip: 0.00002 prints as 50000 round trips/s and 20.00 us.
    std::printf("  %-26s %14.0f %14.2f %8zu\n", row.name, 1 / m, m * 1e6,
                row.s->size());
  }
  std::printf("  (medians over the runs)\n\n");

  // The median of the ratios, not the ratio of the medians printed above, so the two can differ
  // slightly. Below 1 the library is the faster.
  const double libFloor = Median(Ratios(lib, floor));
  const double libLsp = Median(Ratios(lib, lsp));
  const double libPy = Median(Ratios(lib, py));
  std::printf("  %-38s %6.3f   target <= 1.15   %s\n",
              "library/floor, time per round trip", libFloor,
              Mark(libFloor <= 1.15));
  std::printf("  %-38s %6.3f   target <  1      %s\n", "library/libserialport",
              libLsp, Mark(libLsp < 1));
  std::printf("  %-38s %6.3f   target <  1      %s\n", "library/pyserial",
              libPy, Mark(libPy < 1));
  // The library's exchange makes the system calls of "floor + purge".
  std::printf("  %-38s %6.3f   (the library's own cost)\n",
              "library/(floor + purge)", Median(Ratios(lib, floorPurgeOnly)));
  // The worst repetition, not the median, since the target is no allocation at all. Without a
  // finished run it is NAN, which fails the test against 0.
  const double allocs =
      c.allocs.empty() ? NAN
                       : *std::max_element(c.allocs.begin(), c.allocs.end());
  std::printf("  %-38s %6.3f   target 0         %s\n",
              "heap allocations per exchange (worst)", allocs,
              Mark(allocs == 0));

  // The -1 of a port that did not open also fails this test.
  std::printf("  %-38s %6lld   target 0         %s\n",
              "allocations, one call of each export", exportAllocations,
              Mark(exportAllocations == 0));
  // The hook must see an allocation that surely happens, or its zero
  // above means nothing.
  const std::uint64_t before = ThreadAllocations();
  {
    std::vector<int> probe(100);
    // Keeps the compiler from removing the unused vector together with its allocation.
    benchmark::DoNotOptimize(probe.data());
  }
  const std::uint64_t seen = ThreadAllocations() - before;
  std::printf("  %-38s %6llu   (hook check: 1)  %s\n",
              "allocations seen for one vector",
              static_cast<unsigned long long>(seen), Mark(seen == 1));

  std::printf("\n== Other figures\n");
  const auto fcom = get("BM_FComMissing");
  if (fcom.empty()) {
    std::printf("  %-34s not measured\n", "Tavix_FCom, 63 missing ports");
  } else {
    std::printf("  %-34s median %8.3f ms per search\n",
                "Tavix_FCom, 63 missing ports", Median(fcom) * 1e3);
  }
  const auto silent = static_cast<double>(kSilentReplyTime.count());
  const auto interval = static_cast<double>(kReplyIntervalTime.count());
  PrintTimeout(Against("silent read", silent).c_str(), t.silentMs, silent);
  PrintTimeout(Against("interval timeout", interval).c_str(), t.intervalMs,
               interval);
  const auto adv = get("BM_ADV");
  std::printf("  %-34s median %8.3g calls/s\n", "Tavix_ADV", 1 / Median(adv));
}

}  // namespace
}  // namespace tavix::bench

int main(int argc, char** argv) {
  using namespace tavix::bench;
  Setup setup;
  g_setup = &setup;
  setup.portDir = MakeTempDir();
  setup.emptyDir = MakeTempDir();
  // Forks the device's process, so it comes before the benchmark library is set up and before any
  // thread could exist.
  setup.device = std::make_unique<Responder>();
  tavix::sim::LinkPort(setup.portDir, kPort, setup.device->path());
  const char* python = std::getenv("TAVIX_BENCH_PYTHON");
  setup.python = python != nullptr ? python : TAVIX_BENCH_PYTHON_DEFAULT;
  setup.pyserialScript = TAVIX_BENCH_PYSERIAL_SCRIPT;

  int timeoutRuns = 5;
  std::vector<char*> args{argv[0]};
  // args holds pointers into this string and the next, so both must outlive the call to
  // Initialize.
  std::string reps = "--benchmark_repetitions=25";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) {
    // Taken out here because it is not a flag of the benchmark library. It shortens only the
    // timeout runs, each of which waits for a full timeout.
    if (std::string(argv[i]) == "--quick") {
      timeoutRuns = 2;
    } else {
      args.push_back(argv[i]);  // later flags win over the defaults above
    }
  }
  // Initialize takes the count by pointer, because it removes the flags it recognises from the
  // array.
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  benchmark::RegisterBenchmark("BM_Library", BM_Library)
      ->MinTime(kExchangeSeconds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Floor", BM_Floor)
      ->MinTime(kExchangeSeconds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_FloorPurge", BM_FloorPurge)
      ->Arg(1)
      ->MinTime(kExchangeSeconds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_FloorPurgeOnly", BM_FloorPurge)
      ->Arg(0)
      ->MinTime(kExchangeSeconds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_LibSerialPort", BM_LibSerialPort)
      ->MinTime(kExchangeSeconds)
      ->UseRealTime();
  // One iteration per repetition is enough, as the script already makes kPythonRoundTrips
  // exchanges in it.
  benchmark::RegisterBenchmark("BM_PySerial", BM_PySerial)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_FComMissing", BM_FComMissing)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ADV", BM_ADV);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Needs the fast device, so it must run before setup.device is reset; MeasureTimeouts then
  // switches to a folder of its own.
  const long long exportAllocations = ExportAllocations();
  const TimeoutFigures timeouts = MeasureTimeouts(timeoutRuns);
  const PortFigures ports = MeasurePorts(TAVIX_BENCH_CLI, 200);
  PrintSummary(collector, timeouts, exportAllocations);
  PrintPortFigures(ports);

  // Stops the device's process and waits for it to end.
  setup.device.reset();
  std::filesystem::remove_all(setup.portDir);
  std::filesystem::remove_all(setup.emptyDir);
  benchmark::Shutdown();
  return 0;
}
