#include "cli/port_assign.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace tavix::cli {

using host::FindPort;
using host::kFirstPortNumber;
using host::kLastPortNumber;
using host::ListedPort;
using host::StableName;

namespace {

namespace fs = std::filesystem;

void CheckNumber(int n) {
  if (n < kFirstPortNumber || n > kLastPortNumber) {
    throw AssignError("port number " + std::to_string(n) +
                      " is outside 1 to 63, the numbers the library opens");
  }
}

std::string ComName(int n) { return "COM" + std::to_string(n); }

// The result refers into ports, which must outlive it. force gets past the console check but not
// past a device that is not in the list.
const ListedPort& PortOf(const std::string& device,
                         const std::vector<ListedPort>& ports, bool force) {
  const ListedPort* p = FindPort(ports, device);
  if (p == nullptr) {
    throw AssignError(device +
                      " is not a serial port of this machine (tavix ports "
                      "lists them)");
  }
  if (p->console && !force) {
    throw AssignError(p->path +
                      " is the kernel's console: the library would write "
                      "its command frames into it (--force assigns it all "
                      "the same)");
  }
  return *p;
}

// Looks at the link itself, so one whose target is unplugged still counts. An error other than
// "not found", such as a folder that may not be searched, counts as present too.
bool Present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// A link made as rename of a fresh one, so that no moment is without it.
void PlaceLink(const std::string& target, const fs::path& at) {
  std::error_code ec;
  fs::create_directories(at.parent_path(), ec);
  const fs::path fresh = at.string() + ".new";
  // A link left over from an interrupted run would make create_symlink fail because the name
  // exists.
  fs::remove(fresh, ec);
  fs::create_symlink(target, fresh, ec);
  if (!ec) fs::rename(fresh, at, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    throw AssignError("cannot make the link " + at.string() + ": " +
                      ec.message());
  }
}

// Removes `p` when it is a link; refuses anything else.
bool RemoveLink(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (status.type() != fs::file_type::symlink) {
    throw AssignError(p.string() + " is not a link: left as it is");
  }
  if (!fs::remove(p, ec) || ec) {
    throw AssignError("cannot remove " + p.string() + ": " + ec.message());
  }
  return true;
}

enum class Ran { kOk, kFailed, kMissing };

// Starts the program found on PATH without a shell, so arguments need no quoting. argv borrows the
// strings of args, which must live through the spawn.
Ran Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err =
      ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (err == ENOENT) return Ran::kMissing;
  if (err != 0) return Ran::kFailed;
  int status = 0;
  // A signal can break off the wait; going on with status still 0 would read as a successful exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ran::kOk
                                                       : Ran::kFailed;
}

std::string BaseName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// The interface part of a USB location: "1.0" of "1-1.2:1.0".
std::string InterfaceOf(const std::string& location) {
  const std::size_t colon = location.find(':');
  return colon == std::string::npos ? std::string()
                                    : location.substr(colon + 1);
}

// Characters a udev match value cannot hold as themselves: glob and
// alternative characters (a serial number of "*" would match every adapter
// of its kind), the substitutions' % and $ (%k, $kernel, $attr{...}), the
// quote that ends the value, and the backslash that escapes it; control
// characters besides, and the space the library's list shows in their
// place (a serial number "A\tB" is listed as "A B", which never matches).
bool MatchesExactly(const std::string& s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::strchr("*?[]|%$\\\"", c) != nullptr) {
      return false;
    }
  }
  return !s.empty();
}

std::string RuleValue(const std::string& s) {
  if (!MatchesExactly(s)) {
    throw AssignError(
        "the adapter's facts hold characters a udev rule cannot match "
        "exactly: " +
        s);
  }
  return s;
}

// The comment line: a backslash at its end would join the next line to it.
std::string CommentText(std::string s) {
  // A newline turns into a space here, or the rest of the description would be read as a rule line
  // of its own.
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') c = ' ';
  }
  return s;
}

// The mode of a rules file: udev reads it, everyone may.
constexpr fs::perms kRuleFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
    fs::perms::others_read;

// Refuses a rules folder that is not there: udev is not on this machine
// (a container, a system without it), or keeps its rules elsewhere.
void CheckRulesDir(const UdevPlaces& places) {
  std::error_code ec;
  if (fs::is_directory(places.rulesDir, ec)) return;
  throw AssignError(
      "udev is needed for a port number that follows the adapter, and " +
      places.rulesDir +
      " is no folder here (no udev on this machine, or its rules are "
      "elsewhere: --rules-dir). Without udev, --dir FOLDER keeps the link "
      "COMn in a folder that TAVIX_PORT_DIR names, and needs no root");
}

}  // namespace

// Returns why udev has not taken up the change, or an empty text when the reload worked. The
// callers pass a reason on without failing, since the files are already changed by then.
std::string ReloadUdev(const UdevPlaces& places, const std::string& name) {
  if (!places.udevsOwn) {
    return "udev does not read " + places.rulesDir +
           " (--rules-dir names another folder than its own)";
  }
  switch (Run({"udevadm", "control", "--reload"})) {
    case Ran::kMissing:
      return "udevadm was not found: udev reads the rule when it next "
             "starts, if it runs here";
    case Ran::kFailed:
      return "udevadm control --reload failed: udev reads the rule when it "
             "next starts";
    case Ran::kOk:
      break;
  }
  // Replays the "add" event for one terminal, so that the new rule acts without a replug.
  // UnassignUdev passes no name, and then the reload is all.
  if (!name.empty()) {
    Run({"udevadm", "trigger", "--action=add", "--subsystem-match=tty",
         "--sysname-match=" + name});
  }
  return "";
}

// Tries the identities from most to least lasting: the serial number with the interface, which
// follows the adapter to another socket; the USB location, which belongs to the socket; the kernel
// name, which can change with the order of plugging in.
std::string UdevRule(const ListedPort& port, int n,
                     const std::vector<ListedPort>& all, std::string* how) {
  const std::string link = "tavix/" + ComName(n);
  // udev does not store or export a property whose name starts with a dot. The COM name in it
  // keeps the rules of two port numbers from sharing a note.
  const std::string var = ".TAVIX_" + ComName(n) + "_IF";
  std::string text = "# " + ComName(n) + ": " + CommentText(port.description) +
                     " (written by tavix ports assign; tavix ports unassign " +
                     std::to_string(n) + " removes it)\n";
  bool sharedSerial = false;
  for (const ListedPort& other : all) {
    // The interface is compared too, so that two ports of one adapter, "1-1:1.0" and "1-1:1.1", do
    // not make its serial number count as shared; two adapters with equal numbers do.
    if (&other != &port && other.path != port.path && other.vid == port.vid &&
        other.pid == port.pid && other.serial == port.serial &&
        InterfaceOf(other.location) == InterfaceOf(port.location)) {
      sharedSerial = true;
    }
  }
  const bool exactSerial = MatchesExactly(port.serial);
  if (port.kind == "usb" && exactSerial && !sharedSerial && !port.vid.empty() &&
      !InterfaceOf(port.location).empty()) {
    // The interface and the USB device are different devices above the
    // terminal, and udev matches the keys of one rule on one device: the
    // first rule notes the interface, the second matches the device.
    // bInterfaceNumber is two hex digits; the location counts in decimal.
    const std::string iface = InterfaceOf(port.location);
    // For location "1-1.2:1.10", iface is "1.10", the part after the dot is "10", and %02x prints
    // "0a". Without a dot the whole text is read, as npos + 1 is 0.
    char number[8];
    std::snprintf(number, sizeof number, "%02x",
                  std::atoi(iface.substr(iface.find('.') + 1).c_str()) & 0xFF);
    text += "SUBSYSTEM==\"tty\", ATTRS{bInterfaceNumber}==\"?*\", ENV{" + var +
            "}=\"$attr{bInterfaceNumber}\"\n";
    text += "SUBSYSTEM==\"tty\", ENV{" + var + "}==\"" + number +
            "\", ATTRS{idVendor}==\"" + RuleValue(port.vid) +
            "\", ATTRS{idProduct}==\"" + RuleValue(port.pid) +
            "\", ATTRS{serial}==\"" + RuleValue(port.serial) +
            "\", SYMLINK+=\"" + link + "\"\n";
    *how = "serial number " + port.serial;
  } else if (port.kind == "usb" && MatchesExactly(port.location)) {
    text += "SUBSYSTEM==\"tty\", KERNELS==\"" + RuleValue(port.location) +
            "\", SYMLINK+=\"" + link + "\"\n";
    *how = "USB socket " + port.location +
           (port.serial.empty() ? " (it has no serial number)"
            : sharedSerial      ? " (its serial number is not unique)"
                                : " (its serial number holds characters a "
                                  "udev rule cannot match exactly)");
  } else {
    text += "SUBSYSTEM==\"tty\", KERNEL==\"" + RuleValue(BaseName(port.path)) +
            "\", SYMLINK+=\"" + link + "\"\n";
    *how = "kernel name " + BaseName(port.path);
  }
  return text;
}

Assigned AssignUdev(int n, const std::string& device,
                    const std::vector<ListedPort>& ports,
                    const UdevPlaces& places, bool force) {
  CheckNumber(n);
  const ListedPort& port = PortOf(device, ports, force);
  CheckRulesDir(places);
  const fs::path rule = fs::path(places.rulesDir) / RuleFileName(n);
  // With devDir /dev and n = 3 the link is /dev/tavix/COM3, so a target of "../ttyUSB0" leads to
  // /dev/ttyUSB0.
  const fs::path link = fs::path(places.devDir) / "tavix" / ComName(n);
  // Either half alone blocks the number: a rule without a link may belong to an adapter that is
  // unplugged now.
  if (!force && (Present(rule) || Present(link))) {
    throw AssignError(ComName(n) + " is already assigned (" +
                      (Present(rule) ? rule : link).string() +
                      "): tavix ports unassign " + std::to_string(n) +
                      " first, or --force");
  }
  Assigned done;
  // Built before the file is opened, so a value that RuleValue refuses leaves nothing on disk.
  const std::string text = UdevRule(port, n, ports, &done.how);
  // udev reads names ending in ".rules", so the unfinished file is passed over until the rename
  // puts it in place whole.
  const fs::path fresh = rule.string() + ".new";
  {
    std::ofstream out(fresh);
    out << text;
    // Closing flushes the buffer, so a full disk shows in out before it is tested.
    out.close();
    // Whatever the umask: a rules file only root can read hides the rule
    // from `udevadm` run by others, and one others may write is a hole.
    std::error_code modeError;
    if (out) fs::permissions(fresh, kRuleFileMode, modeError);
    if (!out || modeError) {
      const int err = errno;
      std::error_code ec;
      fs::remove(fresh, ec);
      throw AssignError(
          "cannot write " + rule.string() + ": " + std::strerror(err) +
          (err == EACCES || err == EPERM
               ? " (the rules folder needs root: run with sudo, or use --dir "
                 "FOLDER for a TAVIX_PORT_DIR folder)"
               : ""));
    }
  }
  std::error_code ec;
  fs::rename(fresh, rule, ec);
  if (ec)
    throw AssignError("cannot write " + rule.string() + ": " + ec.message());
  done.written = rule.string();
  // At once, before the next plug: the link udev would make (relative, as
  // udev makes its links).
  PlaceLink("../" + BaseName(port.path), link);
  done.link = link.string();
  done.notReloaded = ReloadUdev(places, BaseName(port.path));
  done.reloaded = done.notReloaded.empty();
  return done;
}

std::vector<std::string> UnassignUdev(int n, const UdevPlaces& places,
                                      bool* reloaded) {
  CheckNumber(n);
  const fs::path rule = fs::path(places.rulesDir) / RuleFileName(n);
  const fs::path link = fs::path(places.devDir) / "tavix" / ComName(n);
  std::vector<std::string> removed;
  std::error_code ec;
  // The rule goes first: while it stands, udev could make the link again. Rule or link may be
  // missing; both missing is an error.
  if (Present(rule)) {
    if (!fs::remove(rule, ec) || ec) {
      throw AssignError("cannot remove " + rule.string() + ": " + ec.message());
    }
    removed.push_back(rule.string());
  }
  if (RemoveLink(link)) removed.push_back(link.string());
  if (removed.empty()) throw AssignError(ComName(n) + " is not assigned");
  *reloaded = ReloadUdev(places, std::string()).empty();
  return removed;
}

Assigned AssignFolder(int n, const std::string& device,
                      const std::vector<ListedPort>& ports,
                      const std::string& folder, bool force) {
  CheckNumber(n);
  const ListedPort& port = PortOf(device, ports, force);
  const fs::path link = fs::path(folder) / ComName(n);
  if (Present(link)) {
    if (!force) {
      throw AssignError(ComName(n) + " is already assigned (" + link.string() +
                        "): tavix ports unassign --dir " + folder + " " +
                        std::to_string(n) + " first, or --force");
    }
    // force replaces a link but not a file or folder; the rename in PlaceLink would overwrite a
    // regular file.
    if (fs::symlink_status(link).type() != fs::file_type::symlink) {
      throw AssignError(link.string() + " is not a link: left as it is");
    }
  }
  Assigned done;
  // An answer equal to the path means there is no stabler name to point at, and how says so.
  done.how = StableName(port) == port.path ? "device path" : "stable name";
  PlaceLink(StableName(port), link);
  done.written = link.string();
  done.link = link.string();
  return done;
}

std::vector<std::string> UnassignFolder(int n, const std::string& folder) {
  CheckNumber(n);
  const fs::path link = fs::path(folder) / ComName(n);
  if (!RemoveLink(link))
    throw AssignError(ComName(n) + " is not assigned in " + folder);
  return {link.string()};
}

}  // namespace tavix::cli
