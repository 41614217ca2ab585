// tavix scan: every device that answers, on every port the machine has,
// probed at once.
#include <climits>
#include <cstdio>

#include "cli/options.h"
#include "cli/registry.h"
#include "host/console.h"
#include "host/port.h"
#include "host/port_list.h"
#include "host/port_scan.h"
#include "timing.h"

namespace tavix::cli {

using host::IsLiveTerminal;
using host::kBaudRange;
using host::kDeviceIdRange;
using host::kExitError;
using host::kExitNotFound;
using host::Label;
using host::LeftOut;
using host::MachineScanTargets;
using host::PortTarget;
using host::ScanOutcome;

namespace scan_subcommand {

// An id of 0 does not mean that none was given: hasId alone switches the filter on, and it is set
// after parsing.
struct Options {
  bool hasId = false;
  int id = 0;
  int baud = 9600;
  std::vector<std::string> skip;
  bool noProgress = false;
};

// Keeps the fraction that a cast to whole seconds would drop: 1500 ms gives 1.5.
double Seconds(std::chrono::milliseconds t) {
  return std::chrono::duration<double>(t).count();
}

// The tried array can therefore mix numbers and strings, for example [1, 2, "/dev/ttyACM0"] when
// the last port has no number.
nlohmann::json PortOrPath(const PortTarget& t) {
  return t.port > 0 ? nlohmann::json(t.port) : nlohmann::json(t.path);
}

// A port without a number gets a JSON null here rather than its path, since path is a key of its
// own and is present either way.
nlohmann::json Device(const ScanOutcome& o) {
  return {{"port", o.target.port > 0 ? nlohmann::json(o.target.port)
                                     : nlohmann::json()},
          {"path", o.target.path},
          {"device_id", o.deviceId},
          {"info_word", o.infoWord}};
}

std::string DeviceLine(const ScanOutcome& o) {
  return Format("device id %d (%s), info word %s on ", o.deviceId,
                Hex4(o.deviceId).c_str(), Hex4(o.infoWord).c_str()) +
         Label(o.target);
}

// Collects the targets, probes them all, then builds the lists of tried, left out and unopened
// ports before looking at who answered, because each of the three endings below reports them.
void RunScan(const Options& o, const Output& out) {
  std::vector<LeftOut> left;
  std::vector<PortTarget> targets;
  try {
    targets = MachineScanTargets(o.skip, &left);
  } catch (const std::runtime_error& e) {
    throw Failure{kExitError, e.what()};
  }

  // Progress goes to stderr, so it never mixes with the result or the JSON on stdout.
  const bool progress = !o.noProgress && IsLiveTerminal(stderr);
  const std::vector<ScanOutcome> outcomes =
      ProbeAll(targets, o.baud, [&](std::size_t done, const ScanOutcome& one) {
        if (!progress) return;
        // The carriage return and erase sequence redraw one line in place; without the erase, a
        // shorter label would leave the tail of a longer one behind.
        std::fprintf(stderr,
                     "\r\033[Kscanning %zu ports at once: %zu done (%s)",
                     targets.size(), done, Label(one.target).c_str());
        std::fflush(stderr);
      });
  // Wipes the progress line before a result or a Failure is printed, so the message does not start
  // behind its remains.
  if (progress) std::fputs("\r\033[K", stderr);

  nlohmann::json tried = nlohmann::json::array();
  for (const PortTarget& t : targets) tried.push_back(PortOrPath(t));
  nlohmann::json leftOut = nlohmann::json::array();
  std::string leftText;
  for (const LeftOut& l : left) {
    leftOut.push_back({{"path", l.path}, {"why", l.why}});
    leftText += "\nleft out " + l.path + ": " + l.why;
  }

  // The ports probed that could not be opened, with why: reported wherever
  // the scan ends, or a busy port would pass for an empty one.
  nlohmann::json unopened = nlohmann::json::array();
  for (const ScanOutcome& one : outcomes) {
    // A port that opened but stayed silent is not listed here; it shows only in tried.
    if (one.opened) continue;
    unopened.push_back(
        {{"port", one.target.port > 0 ? nlohmann::json(one.target.port)
                                      : nlohmann::json()},
         {"path", one.target.path},
         {"why", one.openFailure}});
    leftText += "\n" + Label(one.target) + ": " + one.openFailure;
  }

  // Holds pointers into outcomes, which is const and lives to the end of the function, so they
  // stay valid. The order of outcomes is kept, which the --id case relies on.
  std::vector<const ScanOutcome*> answered;
  for (const ScanOutcome& one : outcomes) {
    // With --id 5 and devices 3 and 5 answering, only the second is kept; without --id both are.
    if (one.result == 0 && (!o.hasId || one.deviceId == o.id)) {
      answered.push_back(&one);
    }
  }
  // With --id this also covers devices that answered under another id: they are not mentioned, and
  // the scan still ends as not found.
  if (answered.empty()) {
    const std::string what = o.hasId
                                 ? Format("no device with id %d (%s) answered",
                                          o.id, Hex4(o.id).c_str())
                                 : std::string("no device answered");
    // The failure carries the same tried, left_out and unopened keys as a success, so a JSON
    // reader can see why a port gave nothing in either case.
    throw Failure{
        kExitNotFound,
        what +
            Format(" on the %zu port(s) probed at %d baud", targets.size(),
                   o.baud) +
            leftText,
        {{"tried", tried}, {"left_out", leftOut}, {"unopened", unopened}}};
  }
  // With --id the JSON is one flat device object instead of a devices array, and further devices
  // with the same id are dropped.
  if (o.hasId) {
    // The first in port order, as Tavix_FCom finds it.
    const ScanOutcome& found = *answered.front();
    nlohmann::json j = Device(found);
    j["tried"] = tried;
    j["left_out"] = leftOut;
    j["unopened"] = unopened;
    Print(out, j,
          Format("found device id %d (%s) on ", o.id, Hex4(o.id).c_str()) +
              Label(found.target) +
              Format(" after probing %zu port(s)", targets.size()) + leftText);
    return;
  }
  // Reached only with at least one answer, so devices is never empty in a successful result.
  nlohmann::json devices = nlohmann::json::array();
  std::string text;
  for (const ScanOutcome* one : answered) {
    devices.push_back(Device(*one));
    text += DeviceLine(*one) + "\n";
  }
  text += Format("%zu device(s) answered on %zu port(s) probed",
                 answered.size(), targets.size()) +
          leftText;
  Print(out,
        {{"devices", devices},
         {"tried", tried},
         {"left_out", leftOut},
         {"unopened", unopened}},
        text);
}

// The timeout in the help text is formatted from kSilentReplyTime, so it follows that constant
// when it changes.
const Registrar kRegistered{
    "scan",
    "find every device that answers, on every port at once (ports 1 to 63 "
    "and the listed ports no number leads to; silent ports cost one read "
    "timeout, " +
        Format("%.1f", Seconds(kSilentReplyTime)) +
        " s, together). Opening a port changes its modem lines, which "
        "resets many boards, not only ours: --skip leaves a port out; the "
        "kernel's console is never opened",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      CLI::Option* id = Number(
          cmd, "-i,--id", &o->id,
          "only the first device with this id, in port order", kDeviceIdRange);
      Number(cmd, "-b,--baud", &o->baud, "baud rate", kBaudRange)
          ->capture_default_str();
      cmd->add_option("--skip", o->skip,
                      "a device path not to open (repeat for more)");
      cmd->add_flag(
          "--no-progress", o->noProgress,
          "no progress display (shown on stderr when it is a terminal)");
      AddOutput(cmd, out);
      return [o, out, id] {
        // The count is known only after parsing, so it is read when the command runs, not when the
        // option is added. An explicit --id 0 therefore still filters.
        o->hasId = id->count() > 0;
        RunScan(*o, *out);
      };
    }};

}  // namespace scan_subcommand
}  // namespace tavix::cli
