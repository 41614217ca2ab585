/*
 * Times three operations on serial ports against made-up fixtures: listing the ports of a fake
 * system tree, a scan by the command-line tool over pseudo-terminals that stay silent, and the
 * library's own search over a few more of them. MeasurePorts runs them in turn on one PortFigures.
 * A scan or search that does not end as expected leaves its negative default, which
 * PrintPortFigures reports as failed. The fixtures are chosen through environment variables, and
 * the last step also redirects descriptor 1. Both belong to the whole process, so the steps must
 * not overlap or run beside threads that print or read those variables.
 */
#include "ports.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "sim/port_link.h"
#include "sim/pty.h"
#include "sysfs_tree.h"
#include "tavix.h"
#include "timing.h"

namespace tavix::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScanPorts = 63;
// A few ports are enough for a cost per port, which PrintPortFigures multiplies by kScanPorts
// instead of waiting through 63.
constexpr int kFComSilentPorts = 4;
// A silent port costs one read timeout of a reply frame; the scan over 63
// of them may take 1.3 times that.
constexpr double kScanTarget =
    1.3 * std::chrono::duration<double>(kSilentReplyTime).count();

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string TempDir() {
  char pattern[] = "/tmp/tavix-bench-ports-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  return dir != nullptr ? dir : "";
}

// Returns -1 for an empty list, so a listing that never succeeded cannot pass for one that took no
// time.
double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 32 placeholder ttyS ports and 4 USB adapters.
void ListFigures(int runs, PortFigures* f) {
  testing::SysfsTree tree;
  for (int n = 0; n < 32; ++n) tree.AddPlaceholder(n);
  tree.AddUsb(testing::kFtdi);
  tree.AddUsb(testing::kArduino);
  tree.AddUsb(testing::kCh340);
  // A copy of the first adapter with its own tty, socket, serial number and links, so that two
  // adapters of the same model must be told apart and listed separately.
  testing::SysfsTree::Usb fourth = testing::kFtdi;
  fourth.tty = "ttyUSB2";
  fourth.socket = "1-1.6";
  fourth.serial = "Z9";
  fourth.byId = "usb-FTDI_FT232R_USB_UART_Z9-if00-port0";
  fourth.byPath = "pci-0000:00:14.0-usb-0:1.6:1.0-port0";
  tree.AddUsb(fourth);
  ::setenv("TAVIX_SYSFS_ROOT", tree.sys().c_str(), 1);
  ::setenv("TAVIX_DEV_ROOT", tree.dev().c_str(), 1);
  // Allocated once, outside the timed part.
  std::vector<char> buffer(1 << 16);
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const int n =
        Tavix_ListPorts(buffer.data(), static_cast<int>(buffer.size()));
    const auto end = Clock::now();
    // Stops at a failed or empty listing and keeps the times gathered so far. It also guards the
    // count below, whose range ends at n - 1 and would end before the buffer's start for n = 0.
    if (n <= 0) break;
    f->listMs.push_back(Seconds(end - start) * 1e3);
    f->listed = static_cast<std::size_t>(
        std::count(buffer.data(), buffer.data() + n - 1, '\n'));
  }
  ::unsetenv("TAVIX_SYSFS_ROOT");
  ::unsetenv("TAVIX_DEV_ROOT");
}

// The tool's scan over 63 pseudo-terminals where nothing answers, with an
// empty system tree so that no port of the machine joins in.
void ScanFigure(const std::string& cli, PortFigures* f) {
  const std::string dir = TempDir();
  const std::string empty = TempDir();
  // Keeps the pseudo-terminals open until the scan has ended; the links in dir point at their
  // slave sides.
  std::vector<std::unique_ptr<sim::Pty>> silent;
  for (int n = 1; n <= kScanPorts; ++n) {
    silent.push_back(std::make_unique<sim::Pty>());
    sim::LinkPort(dir, n, silent.back()->slavePath());
  }
  // Setting the variables in the command gives them to the tool alone and leaves this process's
  // environment unchanged.
  const std::string cmd = "TAVIX_PORT_DIR=" + dir +
                          " TAVIX_SYSFS_ROOT=" + empty +
                          " TAVIX_DEV_ROOT=" + empty + " " + cli +
                          " scan --no-progress --json >/dev/null 2>&1";
  // The time includes starting the shell and the tool, not just the scan itself.
  const auto start = Clock::now();
  const int status = std::system(cmd.c_str());
  const auto end = Clock::now();
  // 6: no device answered, as it should be.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 6) {
    f->scanSeconds = Seconds(end - start);
  }
  silent.clear();
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(empty);
}

// Tavix_FCom over a few silent ports (the others missing, which cost
// nothing): its time per silent port.
void FComFigure(PortFigures* f) {
  const std::string dir = TempDir();
  std::vector<std::unique_ptr<sim::Pty>> silent;
  for (int n = 1; n <= kFComSilentPorts; ++n) {
    silent.push_back(std::make_unique<sim::Pty>());
    sim::LinkPort(dir, n, silent.back()->slavePath());
  }
  ::setenv("TAVIX_PORT_DIR", dir.c_str(), 1);
  // Text still in the stdio buffer must go out before descriptor 1 is switched, or it would end up
  // in /dev/null.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 1);
  const auto start = Clock::now();
  const int found = Tavix_FCom(-1, 9600);
  // Flushed while descriptor 1 still points at /dev/null; otherwise the search's buffered output
  // would appear among the figures once it is restored.
  std::fflush(stdout);
  const auto end = Clock::now();
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
  ::unsetenv("TAVIX_PORT_DIR");
  // Any result but -1 leaves the figure at its negative default.
  if (found == -1) {
    // The average over the silent ports: 0.8 s over 4 ports is 0.2 s each, printed as 12.6 s for
    // 63.
    f->fcomPortSeconds = Seconds(end - start) / kFComSilentPorts;
    f->fcomPorts = kFComSilentPorts;
  }
  silent.clear();
  std::filesystem::remove_all(dir);
}

}  // namespace

PortFigures MeasurePorts(const std::string& cli, int listRuns) {
  PortFigures f;
  ListFigures(listRuns, &f);
  ScanFigure(cli, &f);
  FComFigure(&f);
  return f;
}

void PrintPortFigures(const PortFigures& f) {
  std::printf("\n== Ports\n");
  // The listing must hold just the 4 adapters; a count of 36 would mean the placeholders had been
  // let in.
  std::printf("  %-38s median %7.3f ms, %zu ports listed (want 4) %s\n",
              "Tavix_ListPorts, 32 ttyS + 4 adapters", Median(f.listMs),
              f.listed, f.listed == 4 ? "PASS" : "FAIL");
  if (f.scanSeconds < 0) {
    std::printf("  %-38s failed\n", "tavix scan, 63 silent ports");
  } else {
    std::printf("  %-38s %7.2f s   target <= %.2f s   %s\n",
                "tavix scan, 63 silent ports", f.scanSeconds, kScanTarget,
                f.scanSeconds <= kScanTarget ? "PASS" : "FAIL");
  }
  if (f.fcomPortSeconds < 0) {
    std::printf("  %-38s failed\n", "Tavix_FCom, per silent port");
  } else {
    // An extrapolation from the few ports searched, shown without a target.
    std::printf("  %-38s %7.2f s   (%.2f s per port over %d; 63 ports)\n",
                "Tavix_FCom, 63 silent ports", f.fcomPortSeconds * kScanPorts,
                f.fcomPortSeconds, f.fcomPorts);
  }
}

}  // namespace tavix::bench
