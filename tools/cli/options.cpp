/*
 * Declares options shared by subcommands on a CLI11 command and ties each one to a field of a
 * struct the caller owns. Nothing is read at this point: CLI11 fills the fields during parsing, so
 * those structs must outlive it. AddConnection already calls AddOutput, and CLI11 throws when a
 * name is added twice to one command, so a command takes one or the other. For the same reason
 * AddConversion and AddAnalogOutput, which both claim -s, cannot share a command.
 */
#include "cli/options.h"

#include "host/port_list.h"

namespace tavix::cli {

using host::DeviceOptionHelp;
using host::DocPath;
using host::kBaudRange;
using host::kChannelRange;
using host::kCountRange;
using host::kPortRange;
using host::kRangeRange;
using host::kSettingRange;
using host::kValueRange;
using host::PortOptionHelp;

void AddOutput(CLI::App* cmd, Output* out) {
  cmd->add_flag("--json", out->json, "print the result as JSON");
}

void AddConnection(CLI::App* cmd, Connection* c, Output* out) {
  // A group of its own lets require_option(1) count just --port and --device: neither or both is a
  // parse error, while --baud stays optional.
  CLI::App* where = cmd->add_option_group(
      "Port", "where the device is: exactly one of these");
  Number(where, "-p,--port", &c->port, PortOptionHelp(), kPortRange);
  where->add_option("-d,--device", c->device, DeviceOptionHelp())
      ->check(host::DeviceFileText());
  where->require_option(1);
  Number(cmd, "-b,--baud", &c->baud, "baud rate", kBaudRange)
      ->capture_default_str();
  AddOutput(cmd, out);
}

void AddConversion(CLI::App* cmd, service::AnalogChannel* in) {
  // capture_default_str copies the field's value into the help now, so a subcommand's own default
  // must be set before this call.
  Number(cmd, "-s,--setting", &in->setting,
         "setting byte sent with the conversion", kSettingRange)
      ->capture_default_str();
  cmd->add_flag("--flag", in->flag, "add bit 7 to the setting byte");
  Number(cmd, "--ad-count", &in->count, "count sent with each conversion",
         kCountRange)
      ->capture_default_str();
  Number(cmd, "-r,--range", &in->range,
         "input range, to show millivolts too: 0: 0..5 V, 1: 0..10 V, "
         "2: -5..+5 V, 3: -10..+10 V",
         kRangeRange);
}

void AddAnalogOutput(CLI::App* cmd, AnalogOutput* a) {
  Number(cmd, "-c,--channel", &a->channel, "analog output channel",
         kChannelRange)
      ->capture_default_str();
  // No default is captured, since it depends on the channel file.
  Number(cmd, "-s,--setting", &a->setting,
         "setting byte sent with the value (default: the channel file's, "
         "else 0)",
         kSettingRange);
  CLI::Option* raw =
      Number(cmd, "value", &a->raw, "raw output value", kValueRange);
  CLI::Option* mv = cmd->add_option(
      "--mv", a->mv,
      "the value in millivolts, through the channel file's output scale "
      "(the outputs have no millivolt scale of their own); needs "
      "--channels");
  CLI::Option* value = cmd->add_option(
      "--value", a->value,
      "the value in the channel file's unit for the output (or in --unit); "
      "needs --channels");
  cmd->add_option("--unit", a->unit,
                  "the unit of --value: the file's, or mV or V for an "
                  "output in volts");
  cmd->add_option("--channels", a->channelsFile,
                  "channel file (" + DocPath("channels.md") +
                      "): its analog outputs' names, channels, units and "
                      "scales")
      ->check(CLI::ExistingFile);
  cmd->add_option("--output", a->output,
                  "the output by its name in the channel file, instead of "
                  "--channel");
  // CLI11 records an exclusion on both options, so these calls cover all three pairs. Giving none
  // of the three still parses.
  raw->excludes(mv)->excludes(value);
  mv->excludes(value);
}

}  // namespace tavix::cli
