// tavix watch: sample an analog input at an interval.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <iostream>
#include <thread>

#include "registry.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  Connection conn;
  AnalogInput input;
  double interval = 1.0;
  int count = 0;  // readings; 0: until interrupted
  bool csv = false;
};

std::atomic<bool> gStop{false};

extern "C" void OnInterrupt(int) { gStop.store(true); }

void RunWatch(const Options& w, const Output& out) {
  Session s(w.conn);
  gStop.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  const bool live = !w.csv && !out.json && ::isatty(STDOUT_FILENO) != 0;
  const bool hasRange = w.input.range >= 0;
  if (w.csv) std::cout << "time_s,channel,code,millivolts\n" << std::flush;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(w.interval));
  auto finish = [&] {
    if (live) std::cout << '\n' << std::flush;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  };
  try {
    for (int n = 0; (w.count == 0 || n < w.count) && !gStop.load(); ++n) {
      if (n > 0) {
        // Readings on a fixed grid; short sleeps keep Ctrl-C prompt.
        const auto due = start + n * interval;
        while (!gStop.load() && Clock::now() < due) {
          std::this_thread::sleep_for(std::min<Clock::duration>(
              due - Clock::now(), std::chrono::milliseconds(50)));
        }
        if (gStop.load()) break;
      }
      // Milliseconds are all a reading's time can tell: an exchange lasts
      // several of them.
      const double t =
          std::round(
              std::chrono::duration<double>(Clock::now() - start).count() *
              1000.0) /
          1000.0;
      const int code = ReadInput(s, w.input);
      const double mv = hasRange ? Tavix_ADV(w.input.range, code) : 0.0;
      if (w.csv) {
        std::cout << Format("%.3f,%d,%d,", t, w.input.channel, code)
                  << (hasRange ? Format("%.3f", mv) : "") << '\n';
      } else if (out.json) {
        nlohmann::json j = {
            {"time_s", t}, {"channel", w.input.channel}, {"code", code}};
        if (hasRange) j["millivolts"] = mv;
        std::cout << j.dump() << '\n';
      } else {
        std::string line = Format("%8.3f s  channel %d: code %5d (%s)", t,
                                  w.input.channel, code, Hex4(code).c_str());
        if (hasRange) line += Format("  %10.3f mV", mv);
        std::cout << (live ? "\r\033[K" : "") << line << (live ? "" : "\n");
      }
      std::cout.flush();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

const Registrar kRegistered{
    "watch",
    "sample an analog input at an interval and show the live reading "
    "(Ctrl-C stops); a reading lasts as long as its exchange, up to about "
    "1 s when the device's reply is shorter than 6 bytes",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      AddAnalogInput(cmd, &o->input, "--ad-count",
                     "count sent with each conversion");
      cmd->add_option("-t,--interval", o->interval, "seconds between readings")
          ->check(CLI::Range(0.0, 86400.0))
          ->capture_default_str();
      Number(cmd, "-n,--count", &o->count,
             "number of readings; 0: until interrupted", Range{0, INT_MAX})
          ->capture_default_str();
      cmd->add_flag("--csv", o->csv,
                    "print CSV: time_s,channel,code,millivolts");
      cmd->get_option("--json")->description(
          "print one JSON object per reading, a line each");
      return [o, out] { RunWatch(*o, *out); };
    }};

}  // namespace
}  // namespace tavix::cli
