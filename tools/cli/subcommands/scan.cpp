// tavix scan: search ports 1 to 63 for the device with a given id.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "protocol/timing.h"
#include "registry.h"
#include "search.h"
#include "session.h"

namespace tavix::cli {
namespace {

struct Options {
  int id = 0;
  int baud = 9600;
  bool noProgress = false;
};

double Seconds(std::chrono::milliseconds t) {
  return std::chrono::duration<double>(t).count();
}

void RunScan(const Options& o, const Output& out) {
  // Unbuffered, so that the search's port numbers reach the pipe as they
  // are written and the progress display keeps up.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const bool progress = !o.noProgress && ::isatty(STDERR_FILENO) != 0;
  std::mutex errMutex;
  const SearchResult r = Search(o.id, o.baud, [&](int port) {
    if (!progress) return;
    std::lock_guard<std::mutex> lock(errMutex);
    std::fprintf(stderr, "\r\033[Kscanning port %d of 63 (%s)...", port,
                 PortPath(port).c_str());
    std::fflush(stderr);
  });
  if (progress) std::fputs("\r\033[K", stderr);
  if (r.port < 0) {
    throw Failure{kExitNotFound,
                  Format("no device with id %d (%s) answered on ports 1 to 63 "
                         "at %d baud",
                         o.id, Hex4(o.id).c_str(), o.baud),
                  {{"tried", r.tried}}};
  }
  const std::string path = PortPath(r.port);
  Print(out,
        {{"port", r.port},
         {"device_id", o.id},
         {"path", path},
         {"tried", r.tried}},
        Format("found device id %d (%s) on port %d (%s) after trying %zu "
               "port(s)",
               o.id, Hex4(o.id).c_str(), r.port, path.c_str(), r.tried.size()));
}

const Registrar kRegistered{
    "scan",
    "search ports 1 to 63 for the device with a given id (a silent port "
    "costs about " +
        Format("%.1f", Seconds(kSilentReplyTime)) + " s)",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      Number(cmd, "-i,--id", &o->id, "device id to look for", kDeviceIdRange)
          ->required();
      Number(cmd, "-b,--baud", &o->baud, "baud rate", kBaudRange)
          ->capture_default_str();
      cmd->add_flag(
          "--no-progress", o->noProgress,
          "no progress display (shown on stderr when it is a terminal)");
      AddOutput(cmd, out);
      return [o, out] { RunScan(*o, *out); };
    }};

}  // namespace
}  // namespace tavix::cli
