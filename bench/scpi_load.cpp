// Load on a SCPI server from clients on raw sockets, for the SCPI server's
// figures (bench/scpi_bench.py).
//
//   tavix_scpi_load PORT CLIENTS SECONDS LINE
//       CLIENTS connections, each sending LINE and reading its reply, one
//       after the other, as fast as they are answered
//
// prints {"queries": N, "failed": N, "seconds": S, "median_us": ...,
// "p99_us": ...}; a reply holding 9.91E+37 (a value the device did not
// give) counts as failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
  std::vector<double> latencies;  // microseconds
  long failed = 0;
};

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The next reply line, or false when the connection ended.
bool ReadLine(int fd, std::string* buffer, std::string* line) {
  while (true) {
    const auto nl = buffer->find('\n');
    if (nl != std::string::npos) {
      *line = buffer->substr(0, nl);
      buffer->erase(0, nl + 1);
      return true;
    }
    char chunk[512];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer->append(chunk, static_cast<std::size_t>(n));
  }
}

void Client(int port, Clock::time_point end, const std::string& line,
            Tally* t) {
  const int fd = Connect(port);
  if (fd < 0) {
    ++t->failed;
    return;
  }
  const std::string request = line + "\n";
  std::string buffer, reply;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        !ReadLine(fd, &buffer, &reply)) {
      ++t->failed;
      break;
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (reply.empty() || reply.find("9.91E+37") != std::string::npos) {
      ++t->failed;
    } else {
      t->latencies.push_back(us);
    }
  }
  close(fd);
}

double Quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  const auto k =
      static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tavix_scpi_load PORT CLIENTS SECONDS LINE\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const std::string line = argv[4];
  std::vector<Tally> tallies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  for (auto& t : tallies) {
    threads.emplace_back([&, tally = &t] { Client(port, end, line, tally); });
  }
  for (auto& th : threads) th.join();
  const double took =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  long failed = 0;
  for (auto& t : tallies) {
    all.insert(all.end(), t.latencies.begin(), t.latencies.end());
    failed += t.failed;
  }
  const double median = Quantile(all, 0.5);
  const double p99 = Quantile(all, 0.99);
  std::printf(
      "{\"queries\": %zu, \"failed\": %ld, \"seconds\": %.3f, "
      "\"median_us\": %.1f, \"p99_us\": %.1f}\n",
      all.size(), failed, took, median, p99);
  return 0;
}
