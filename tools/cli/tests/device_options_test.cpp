// The device options every front end shares: numbers read as the tool
// reads them, ranges checked, the help naming what a number opens.
#include "options/device_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavix::host {
namespace {

// The outcome of one command line: the options when it was accepted, else the message that CLI11
// gave.
struct Parsed {
  std::optional<DeviceOptions> options;  // empty: refused
  std::string error;
};

// Builds a new app and new options for each call, so no value carries over from one case to the
// next. The app writes into the local options while it parses, and they are copied out only when
// nothing was thrown.
Parsed Parse(std::vector<std::string> args) {
  CLI::App app("front end");
  DeviceOptions o;
  AddDeviceOptions(&app, &o, "one worker each");
  // {"-p", "010"} is handed over as {"010", "-p"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);  // CLI11 takes the arguments last first
  } catch (const CLI::ParseError& e) {
    return {std::nullopt, e.what()};
  }
  return {o, ""};
}

TEST(DeviceOptionsTest, PortsAreReadAsTheToolReadsThem) {
  // The second case mixes the long and short names and hex with decimal: 0x0b gives 11, and both
  // numbers land in one list in the order given.
  struct Case {
    std::vector<std::string> args;
    std::vector<int> ports;
  } cases[] = {
      {{"-p", "010"}, {10}},  // ten, not octal eight
      {{"--port", "0x0b", "-p", "3"}, {11, 3}},
      {{"-p", "255"}, {255}},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.options) << c.args[1] << ": " << p.error;
    EXPECT_EQ(p.options->ports, c.ports) << c.args[1];
    // No case here gives a baud rate, so the default must be left as it was.
    EXPECT_EQ(p.options->baud, kDefaultBaud);
  }
}

TEST(DeviceOptionsTest, RefusesWhatNamesNoDevice) {
  // 0 and 256 lie just outside the accepted numbers, 255 being accepted in the test above. The
  // text in `says` need only occur somewhere in the message, so the rest of the wording is free to
  // change.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-p", "0"}, "--port"},   {{"-p", "256"}, "--port"},
      {{"-p", "08x"}, "--port"}, {{"-d", ""}, "must name a device file"},
      {{"-b", "0"}, "--baud"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.options) << c.args[0] << " " << c.args[1];
    EXPECT_NE(p.error.find(c.says), std::string::npos)
        << c.args[1] << ": " << p.error;
  }
}

// The short and long names fill the same list, so the order of the devices is that of the command
// line, whichever name was used.
TEST(DeviceOptionsTest, PathsAndBaudAreKeptInOrder) {
  const Parsed p =
      Parse({"-d", "/dev/ttyUSB1", "--device", "/dev/ttyACM0", "-b", "115200"});
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->paths,
            (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyACM0"}));
  EXPECT_EQ(p.options->baud, 115200);
}

TEST(DeviceOptionsTest, HelpSaysWhatANumberOpensAndWhatEachDeviceGets) {
  CLI::App app("front end");
  DeviceOptions o;
  // The last argument is the caller's own phrase, which the help must show after "repeatable; ".
  AddDeviceOptions(&app, &o, "one worker each");
  const std::string help = app.help();
  EXPECT_NE(help.find("/dev/tavix/COMn"), std::string::npos) << help;
  EXPECT_NE(help.find("repeatable; one worker each"), std::string::npos)
      << help;
}

}  // namespace
}  // namespace tavix::host
