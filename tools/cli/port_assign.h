// Giving a port number to an adapter for good: a udev rule that makes
// /dev/tavix/COM<n> follow the adapter across replugging and reboots, or a
// link in a TAVIX_PORT_DIR folder.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host/port_list.h"

namespace tavix::cli {

// The system's rules folder; udev is reloaded only for rules written there,
// or in the folder TAVIX_UDEV_RULES_DIR names as udev's own instead.
constexpr const char* kSystemRulesDir = "/etc/udev/rules.d";
constexpr const char* kRulesDirVariable = "TAVIX_UDEV_RULES_DIR";

// A refusal, with the message to show.
struct AssignError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UdevPlaces {
  std::string rulesDir = kSystemRulesDir;
  std::string devDir = "/dev";  // the link goes to <devDir>/tavix/COM<n>
  bool udevsOwn = false;        // udev reads rulesDir: reload it after a change
};

// "99-tavix-COM3.rules": after the system's own rules, which name the
// by-id and by-path links.
inline std::string RuleFileName(int n) {
  return "99-tavix-COM" + std::to_string(n) + ".rules";
}

// The rule for port `n` on `port`: by serial number (with the interface,
// for adapters with several ports) when the adapter has one that no other
// listed adapter shares, else by the USB socket, else by the kernel's name.
// `how` tells which ("serial number A1B2C3", ...).
std::string UdevRule(const host::ListedPort& port, int n,
                     const std::vector<host::ListedPort>& all,
                     std::string* how);

struct Assigned {
  std::string written;      // the rule file or the folder's link
  std::string link;         // the link that works at once
  std::string how;          // what the rule matches
  bool reloaded = false;    // udev has read the rules again
  std::string notReloaded;  // why not: "udevadm was not found", ...
};

// Refuses numbers outside 1 to 63, a number already assigned (unless
// `force`), a device that is not a listed serial port, the kernel's
// console (unless `force`), and a rules folder that does not exist (udev
// is needed: the message offers --dir), before anything is written.
Assigned AssignUdev(int n, const std::string& device,
                    const std::vector<host::ListedPort>& ports,
                    const UdevPlaces& places, bool force);
// What was removed; refuses a number that is not assigned.
std::vector<std::string> UnassignUdev(int n, const UdevPlaces& places,
                                      bool* reloaded);

// Why udev would not read rules of `places` again, or empty when it did
// (udevadm control --reload; then, for a `name` such as "ttyUSB0", the
// adapter's add event again).
std::string ReloadUdev(const UdevPlaces& places, const std::string& name);

// The same in a TAVIX_PORT_DIR folder: <folder>/COM<n> links to the
// adapter's stable name.
Assigned AssignFolder(int n, const std::string& device,
                      const std::vector<host::ListedPort>& ports,
                      const std::string& folder, bool force);
std::vector<std::string> UnassignFolder(int n, const std::string& folder);

}  // namespace tavix::cli
