// tavix-sim: a simulated Tavix device on a pseudo-terminal, for developing
// and testing applications without the hardware. Prints the port's path,
// answers command frames until SIGINT or SIGTERM, and is unplugged, plugged
// in and power-cycled on signals and control lines (session.h).

#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/control.h"
#include "sim/device.h"
#include "sim/fault_table.h"
#include "sim/parse.h"
#include "sim/port_link.h"
#include "sim/session.h"
#include "stop_signal/stop_signal.h"

namespace {

using tavix::sim::ParseNumber;

// The command line as it was typed. Values that may be written in hex or have a syntax of their
// own stay strings here; ToConfig and ToSession parse them later, and what they throw is reported
// by the handler in main. The initial values are the defaults of the options.
struct Options {
  std::string linkDir;
  // 0 means not given; the option itself accepts only 1 to 255, so the two cannot be confused.
  int port = 0;
  std::vector<std::string> links;
  std::string control;
  double replugAfter = -1;  // -1: not given
  std::string replugId;
  std::string id = "1";
  std::string info = "0x0100";
  std::vector<std::string> inputs;
  int inputChannels = 16;
  int outputChannels = 16;
  std::string digitalInputs = "0";
  std::string eeprom;
  std::vector<std::string> faults;
  std::string log;
  bool pad = false;
  unsigned seed = 1;
};

// Binds each option to a field of o by reference. The fields are filled only when the command line
// is parsed, so o must live until then. capture_default_str takes the text for the help from the
// field's present value, so o must already hold its defaults when this is called.
void AddOptions(CLI::App& app, Options& o) {
  app.add_option("--link-dir", o.linkDir,
                 "Folder in which to create the link COM<port> to the "
                 "device, for the library's TAVIX_PORT_DIR (needs --port); "
                 "a link that another running simulator claims, or anything "
                 "but a link, is never replaced")
      ->check(CLI::ExistingDirectory);
  app.add_option("--port", o.port,
                 "Port number of that link: --port 3 creates DIR/COM3")
      ->check(CLI::Range(1, 255));
  app.add_option("--link", o.links,
                 "Link at this path to the device, repeatable (as "
                 "/dev/serial/by-id/... leads to an adapter), claimed and "
                 "replaced under the rules of --link-dir; its folder must "
                 "exist");
  app.add_option("--control", o.control,
                 std::string("Control commands, one a line: ") +
                     tavix::sim::kControlCommands +
                     "; from a FIFO at this path (made when missing and "
                     "removed on exit), or from standard input for '-'. A "
                     "line that is none of them is refused with a message");
  app.add_option("--replug-after", o.replugAfter,
                 "After an unplug (SIGUSR1 or the control command), plug in "
                 "again by itself after this many seconds")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--replug-id", o.replugId,
                 "Device identification after a replug that names none, 0 "
                 "to 65535 (another device on the same link)");
  app.add_option("--id", o.id,
                 "Device identification that Tavix_Info reports and "
                 "Tavix_FCom looks for, 0 to 65535 (0x for hex)")
      ->capture_default_str();
  app.add_option("--info", o.info,
                 "Info word that Tavix_Info reports, 0 to 65535")
      ->capture_default_str();
  app.add_option(
      "--ain", o.inputs,
      "Analog input, repeatable: CH=CODE for a fixed code (0 to 65535), or "
      "CH=sine|ramp|noise|pulse[:PERIOD_MS[:LOW[:HIGH[:WIDTH_MS]]]][+NOISE] "
      "for a waveform between LOW and HIGH (default 1000 ms, 0, 65535; a "
      "pulse is HIGH for WIDTH_MS, default a tenth of the period, at the "
      "start of each period), with NOISE codes of uniform noise either way "
      "added; CH 'all' sets every channel. Unset inputs read 0x8000");
  app.add_option("--ain-channels", o.inputChannels,
                 "Number of analog inputs; Tavix_AD on channel N or above is "
                 "refused")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  app.add_option("--aout-channels", o.outputChannels,
                 "Number of analog outputs; Tavix_DA, Tavix_DA_Data and "
                 "Tavix_RDA on channel N or above are "
                 "refused")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  app.add_option("--di", o.digitalInputs,
                 "Digital inputs that Tavix_DI reports, 0 to 65535")
      ->capture_default_str();
  app.add_option("--eeprom", o.eeprom,
                 "Regular file that keeps the EEPROM (65536 words, 131072 "
                 "bytes) across runs; created on the first write, replaced "
                 "atomically on each, keeping its mode (a symbolic link "
                 "stays one; other hard links keep the old image). Without "
                 "it the EEPROM lives in memory, erased to 0xFFFF");
  // The list of kinds comes from the fault table, so a fault added there with a help text shows up
  // here by itself.
  app.add_option(
      "--fault", o.faults,
      "Fault, repeatable, first match applies: KIND[=ARG][,cmd=CODE]"
      "[,times=N]. KIND: " +
          tavix::sim::FaultHelp() +
          ". cmd= limits it to one command code, times= to the next N "
          "frames");
  app.add_option("--log", o.log,
                 "Frame log: each command frame and reply in hex, to FILE, "
                 "or to standard error for '-'");
  app.add_flag("--pad", o.pad,
               "Pad replies to 6 bytes so that the host's read ends at once "
               "(the padding lies outside the frame)");
  app.add_option("--seed", o.seed, "Seed of the noise waveform")
      ->capture_default_str();
  // Placeholders in the help, named as the values are written.
  const std::pair<const char*, const char*> placeholders[] = {
      {"--link-dir", "DIR"},
      {"--port", "N"},
      {"--id", "ID"},
      {"--info", "WORD"},
      {"--ain", "CH=SOURCE"},
      {"--ain-channels", "N"},
      {"--aout-channels", "N"},
      {"--di", "BITS"},
      {"--eeprom", "FILE"},
      {"--fault", "FAULT"},
      {"--log", "FILE"},
      {"--seed", "N"},
      {"--link", "PATH"},
      {"--control", "FIFO"},
      {"--replug-after", "SECONDS"},
      {"--replug-id", "ID"}};
  // This changes only what the help shows, not how a value is read. get_option throws for a name
  // it does not know, so the options must be added before this loop, and one that is renamed or
  // removed above must be changed in the list too.
  for (const auto& [name, placeholder] : placeholders) {
    app.get_option(name)->type_name(placeholder);
  }
}

// Parses the text options and throws when one does not fit. The log is only lent to the
// configuration: the caller keeps it open as long as the device may write to it, and closes it.
tavix::sim::Config ToConfig(const Options& o, std::FILE* log) {
  tavix::sim::Config c;
  c.deviceId = static_cast<std::uint16_t>(ParseNumber(o.id, 0, 0xFFFF));
  c.infoWord = static_cast<std::uint16_t>(ParseNumber(o.info, 0, 0xFFFF));
  c.analogInputs = o.inputChannels;
  c.analogOutputs = o.outputChannels;
  for (const std::string& text : o.inputs) {
    const auto [channel, source] = tavix::sim::ParseChannelSource(text);
    // A negative channel stands for 'all'. The options are applied in the order given, and 'all'
    // also discards the single channels set before it: "all=sine" and then "0=100" leaves channel
    // 0 at 100, while the other order leaves it on the sine.
    if (channel < 0) {
      c.defaultInput = source;
      c.inputs.clear();
    } else {
      c.inputs[channel] = source;
    }
  }
  c.digitalInputs =
      static_cast<std::uint16_t>(ParseNumber(o.digitalInputs, 0, 0xFFFF));
  c.eepromFile = o.eeprom;
  // The order is kept because the first match applies: "refuse,times=1" before "silent" refuses
  // one frame and leaves the rest unanswered, but after "silent" it would never get its turn.
  for (const std::string& text : o.faults) {
    c.faults.push_back(tavix::sim::ParseFault(text));
  }
  c.log = log;
  c.padReplies = o.pad;
  c.seed = o.seed;
  return c;
}

tavix::sim::SessionOptions ToSession(const Options& o) {
  tavix::sim::SessionOptions s;
  s.control = o.control;
  // Zero is a valid wait, to plug in again at once, so only a negative value means that none was
  // given.
  if (o.replugAfter >= 0) {
    // Rounded to the nearest millisecond, not cut: 0.2996 seconds become 300 ms. The option's
    // limit of 86400 seconds gives 86400000 ms.
    s.replugAfter = std::chrono::milliseconds(
        static_cast<long long>(std::llround(o.replugAfter * 1000)));
  }
  // Tested for empty text rather than for 0, because 0 is an identification that can be asked for.
  if (!o.replugId.empty()) {
    s.replugId = static_cast<std::uint16_t>(ParseNumber(o.replugId, 0, 0xFFFF));
  }
  return s;
}

// Lets one unique_ptr hold either a file opened here or stderr, which is not ours to close and is
// still needed for error messages.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr && f != stderr) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulated Tavix device on a pseudo-terminal. Prints the path of its "
      "port on one line, then answers the library's command frames until "
      "SIGINT or SIGTERM. Point the library at it with TAVIX_PORT_DIR=DIR "
      "and --link-dir DIR --port N, then open port N. SIGUSR1 unplugs it "
      "(its links go, the line closes), SIGUSR2 plugs it in again (a new "
      "pseudo-terminal behind the same links), SIGHUP power-cycles it (the "
      "outputs back to 0, the EEPROM kept); each prints a line."};
  app.name("tavix-sim");  // in the help, not the path it was started by
  Options o;
  AddOptions(app, o);
  // Returns from main by itself for --help and for a command line that does not parse, with the
  // exit code the parser gives.
  CLI11_PARSE(app, argc, argv);
  if (!o.linkDir.empty() && o.port == 0) {
    std::cerr << "--link-dir needs --port\n";
    return 2;
  }

  // A reader of the output that went away must not end the device.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    // The order of the declarations in this block matters, since they are destroyed in reverse:
    // the session goes before the device it refers to, the device before the log it writes to, and
    // the stop signal last.
    const tavix::host::StopSignal stop;
    std::unique_ptr<std::FILE, FileCloser> log;
    if (o.log == "-") {
      log.reset(stderr);
    } else if (!o.log.empty()) {
      // Opened for appending, so the lines of earlier runs are kept.
      log.reset(std::fopen(o.log.c_str(), "a"));
      if (!log) {
        std::perror(o.log.c_str());
        return 1;
      }
    }
    tavix::sim::Device device(ToConfig(o, log.get()));
    // Removed again with the device.
    if (!o.linkDir.empty()) {
      device.LinkAt(tavix::sim::PortLinkPath(o.linkDir, o.port));
    }
    for (const std::string& link : o.links) device.LinkAt(link);
    tavix::sim::Session session(device, ToSession(o));
    // Printed once the links are in place, so a script that waits for this line can open the port
    // by its path or through a link. The flush is needed because output to a pipe or file is
    // buffered, and the path would otherwise be held back while Run is busy.
    std::printf("%s\n", device.path().c_str());
    std::fflush(stdout);

    session.Run(stop);
  } catch (const std::exception& e) {
    // By now the objects of the block above are destroyed, so the device and the log are already
    // gone when the message appears.
    std::cerr << "tavix-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
