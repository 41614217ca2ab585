#include "options.h"

namespace tavix::cli {
namespace {

const CLI::Validator kNotEmpty(
    [](std::string& s) {
      return s.empty() ? std::string("must name a device file, not be empty")
                       : std::string();
    },
    "", "");

}  // namespace

void AddOutput(CLI::App* cmd, Output* out) {
  cmd->add_flag("--json", out->json, "print the result as JSON");
}

void AddConnection(CLI::App* cmd, Connection* c, Output* out) {
  CLI::App* where = cmd->add_option_group(
      "Port", "where the device is: exactly one of these");
  Number(where, "-p,--port", &c->port,
         "serial port number n: the link $TAVIX_PORT_DIR/COMn when that "
         "variable is set, else /dev/ttyS(n-1)",
         kPortRange);
  where
      ->add_option("-d,--device", c->device,
                   "serial device file, e.g. /dev/ttyUSB0")
      ->check(kNotEmpty);
  where->require_option(1);
  Number(cmd, "-b,--baud", &c->baud, "baud rate", kBaudRange)
      ->capture_default_str();
  AddOutput(cmd, out);
}

void AddConversion(CLI::App* cmd, service::AnalogChannel* in) {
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
  Number(cmd, "-s,--setting", &a->setting, "setting byte sent with the value",
         kSettingRange)
      ->capture_default_str();
  Number(cmd, "value", &a->value, "output value", kValueRange)->required();
}

}  // namespace tavix::cli
