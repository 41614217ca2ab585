// tavix ports assign N DEVICE: port number N stays with the adapter.
#include <cstdlib>

#include "cli/options.h"
#include "cli/port_assign.h"
#include "cli/registry.h"

namespace tavix::cli {

using host::FindPort;
using host::kExitError;
using host::kSearchPortRange;
using host::ListedPort;
using host::ListPorts;
using host::StableName;

namespace ports_assign_subcommand {

// Both subcommands share this struct. ports unassign registers neither the device argument nor
// --force, so there device stays empty and force stays false.
struct Options {
  int number = 0;
  std::string device;
  std::string dir;
  std::string rulesDir;  // empty: udev's own (TAVIX_UDEV_RULES_DIR, else the
                         // system's)
  bool force = false;
};

// Turns a listing error into a Failure itself, because RunAssign calls it outside its try block,
// which catches only AssignError.
std::vector<ListedPort> Listed() {
  try {
    return ListPorts();
  } catch (const std::runtime_error& e) {
    throw Failure{kExitError, e.what()};
  }
}

// Unset and set-but-empty both come back as an empty string, so callers need only test empty().
// The null check must stay: a std::string cannot be built from a null pointer.
std::string Variable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The rules folder is the first non-empty one of --rules-dir, the variable and the system's
// folder. With the variable at /tmp/r and no --rules-dir, rulesDir is /tmp/r and udevsOwn is true;
// adding --rules-dir /srv/r makes rulesDir /srv/r and udevsOwn false.
UdevPlaces Places(const Options& o) {
  UdevPlaces places;
  const std::string udevs = Variable(kRulesDirVariable);
  const std::string own = udevs.empty() ? kSystemRulesDir : udevs;
  places.rulesDir = o.rulesDir.empty() ? own : o.rulesDir;
  // Decided by comparing the folders, not by whether --rules-dir was given: naming udev's own
  // folder explicitly still counts as its own.
  places.udevsOwn = places.rulesDir == own;
  const char* dev = std::getenv("TAVIX_DEV_ROOT");
  // Assigned only when the variable holds something, so an empty one leaves the default devDir of
  // UdevPlaces in place.
  if (dev != nullptr && *dev != '\0') places.devDir = dev;
  return places;
}

// The ports are listed once, and that one list serves both the assignment and the name printed for
// the adapter, so the two cannot disagree if something is plugged in meanwhile.
void RunAssign(const Options& o, const Output& out) {
  const std::vector<ListedPort> ports = Listed();
  try {
    // A non-empty --dir selects the folder link and returns early: Places is not called, so
    // --rules-dir and the udev variables have no effect on this path.
    if (!o.dir.empty()) {
      const Assigned a =
          AssignFolder(o.number, o.device, ports, o.dir, o.force);
      // Both uses of FindPort below dereference its result directly, so a return from AssignFolder
      // has to mean that o.device is in ports.
      Print(out,
            {{"port", o.number},
             {"device", o.device},
             {"link", a.link},
             {"target", StableName(*FindPort(ports, o.device))}},
            "port " + std::to_string(o.number) + " -> " +
                StableName(*FindPort(ports, o.device)) + " (" + a.link +
                ")\nIt applies where TAVIX_PORT_DIR=" + o.dir + " is set.");
      return;
    }
    const Assigned a =
        AssignUdev(o.number, o.device, ports, Places(o), o.force);
    nlohmann::json j = {{"port", o.number},    {"device", o.device},
                        {"rule", a.written},   {"link", a.link},
                        {"matched_by", a.how}, {"udev_reloaded", a.reloaded}};
    std::string text =
        "port " + std::to_string(o.number) + " -> " + o.device + ": " + a.link;
    const std::string rule =
        "the rule " + a.written + " (matching its " + a.how + ")";
    // The link is reported as working now in both branches; they differ in what happens after a
    // plug. Only the second adds udev_not_reloaded to the JSON, so a reader should test
    // udev_reloaded first.
    if (a.reloaded) {
      text += " now, and after every plug by " + rule + "; udev has read it";
    } else {
      j["udev_not_reloaded"] = a.notReloaded;
      text += " now; after a plug only once udev reads " + rule + ": " +
              a.notReloaded;
    }
    Print(out, j, text);
  } catch (const AssignError& e) {
    throw Failure{kExitError, e.what()};
  }
}

// Needs no port list and no device, only the number, so the adapter need not be plugged in for its
// number to be taken away.
void RunUnassign(const Options& o, const Output& out) {
  try {
    std::vector<std::string> removed;
    // Stays false with --dir, where no udev rule is involved, so the JSON has the same keys on
    // both paths.
    bool reloaded = false;
    if (!o.dir.empty()) {
      removed = UnassignFolder(o.number, o.dir);
    } else {
      removed = UnassignUdev(o.number, Places(o), &reloaded);
    }
    std::string text = "port " + std::to_string(o.number) + " unassigned:";
    for (const std::string& r : removed) text += " removed " + r;
    Print(
        out,
        {{"port", o.number}, {"removed", removed}, {"udev_reloaded", reloaded}},
        text);
  } catch (const AssignError& e) {
    throw Failure{kExitError, e.what()};
  }
}

// CLI11 writes through these pointers while parsing, so o must outlive the parse; both callers
// hold it in a shared_ptr.
void AddPlaces(CLI::App* cmd, Options* o) {
  cmd->add_option("--dir", o->dir,
                  "keep the link COMn in this folder instead (for "
                  "TAVIX_PORT_DIR; no root needed)");
  // When the option is repeated the last value wins; CLI11 would otherwise reject a second value
  // for a single string.
  cmd->add_option("--rules-dir", o->rulesDir,
                  std::string("where the udev rule goes (default: $") +
                      kRulesDirVariable + " when set, else " + kSystemRulesDir +
                      "); udev is reloaded only for its own folder")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

const Registrar kAssign{
    "ports assign",
    "give an adapter a port number that stays with it across replugging and "
    "reboots (a udev rule making /dev/tavix/COMn, or a link in a port folder)",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      Number(cmd, "number", &o->number, "port number", kSearchPortRange)
          ->required();
      cmd->add_option("device", o->device,
                      "the adapter: /dev/ttyUSB0, a /dev/serial link, or "
                      "ttyUSB0")
          ->required();
      AddPlaces(cmd, o.get());
      cmd->add_flag("--force", o->force,
                    "replace a number already assigned; allow the kernel's "
                    "console");
      AddOutput(cmd, out);
      // Capturing the shared_ptr by value keeps the parsed options alive after this callback
      // returns.
      return [o, out] { RunAssign(*o, *out); };
    }};

const Registrar kUnassign{
    "ports unassign", "remove a port number given with ports assign",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      Number(cmd, "number", &o->number, "port number", kSearchPortRange)
          ->required();
      AddPlaces(cmd, o.get());
      AddOutput(cmd, out);
      return [o, out] { RunUnassign(*o, *out); };
    }};

}  // namespace ports_assign_subcommand
}  // namespace tavix::cli
