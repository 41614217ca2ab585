// Load on a Modbus TCP server from libmodbus clients, for the Modbus
// server's figures (bench/modbus_bench.py).
//
//   tavix_modbus_load PORT read CLIENTS SECONDS REGISTERS [PER_SECOND]
//       CLIENTS connections, each reading input registers 0.. as fast as
//       they are answered, or PER_SECOND times a second each
//   tavix_modbus_load PORT coil 1 COUNT 0
//       COUNT writes of coil 0, one after the other
//
// prints {"requests": N, "failed": N, "seconds": S, "median_us": ...,
// "p99_us": ..., "worst_us": ...}.
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each client thread writes to its own Tally, so no lock is needed; main merges them after
// joining.
struct Tally {
  std::vector<double> latencies;  // microseconds
  long failed = 0;
};

// Returns a connected context that the caller must close and free, or null with nothing left to
// release. A reply may take up to 5 seconds before the request fails.
modbus_t* Connect(int port) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr) return nullptr;
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 5, 0);
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}

void Reader(int port, Clock::time_point end, int registers, double perSecond,
            Tally* t) {
  modbus_t* ctx = Connect(port);
  if (ctx == nullptr) {
    ++t->failed;
    return;
  }
  // 125 registers is the most one Modbus read can return; libmodbus refuses a larger request,
  // which then counts as failed.
  std::uint16_t values[125];
  const auto step = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(perSecond > 0 ? 1 / perSecond : 0));
  auto due = Clock::now();
  // The end is checked only before a request, so the last one may finish after it.
  while (Clock::now() < end) {
    if (perSecond > 0) {
      std::this_thread::sleep_until(due);
      // Advances from the previous due time, not from now, so a slow reply does not lower the
      // rate: at 50 per second the step is 20 ms, and after a reply that took 50 ms the requests
      // due at 20 and 40 ms go out without sleeping.
      due += step;
    }
    // Taken after the sleep, so pacing does not count as latency.
    const auto start = Clock::now();
    const int rc = modbus_read_input_registers(ctx, 0, registers, values);
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (rc == registers) {
      t->latencies.push_back(us);
    } else {
      ++t->failed;
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
}

void Coils(int port, long count, Tally* t) {
  modbus_t* ctx = Connect(port);
  if (ctx == nullptr) {
    ++t->failed;
    return;
  }
  for (long i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // Alternates 0, 1, 0, 1, so successive writes ask for a different state.
    const int rc = modbus_write_bit(ctx, 0, static_cast<int>(i & 1));
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (rc == 1) {
      t->latencies.push_back(us);
    } else {
      ++t->failed;
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
}

// Picks the sample at the truncated rank, without interpolation: for 200 samples and q = 0.99,
// 0.99 * 199 = 197.01 gives index 197. It reorders `v` in place, which does not affect later
// quantiles. q must lie within 0..1.
double Quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  const auto k =
      static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: tavix_modbus_load PORT read|coil CLIENTS "
                 "SECONDS|COUNT REGISTERS [PER_SECOND]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const bool read = std::strcmp(argv[2], "read") == 0;
  const int clients = std::atoi(argv[3]);
  // Seconds to run when reading, number of writes for coils.
  const double amount = std::atof(argv[4]);
  const int registers = std::atoi(argv[5]);
  const double perSecond = argc == 7 ? std::atof(argv[6]) : 0;
  // Sized once before any thread starts, because the threads keep pointers to its elements.
  std::vector<Tally> tallies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(amount));
  for (auto& t : tallies) {
    threads.emplace_back([&, tally = &t] {
      if (read) {
        Reader(port, end, registers, perSecond, tally);
      } else {
        Coils(port, static_cast<long>(amount), tally);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Includes the time the clients took to connect.
  const double took =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  long failed = 0;
  for (auto& t : tallies) {
    all.insert(all.end(), t.latencies.begin(), t.latencies.end());
    failed += t.failed;
  }
  const auto n = all.size();
  const double median = Quantile(all, 0.5);
  const double p99 = Quantile(all, 0.99);
  const double worst = Quantile(all, 1.0);
  std::printf(
      "{\"requests\": %zu, \"failed\": %ld, \"seconds\": %.3f, "
      "\"median_us\": %.1f, \"p99_us\": %.1f, \"worst_us\": %.1f}\n",
      n, failed, took, median, p99, worst);
  return failed == 0 ? 0 : 1;
}
