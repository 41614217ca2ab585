#include "options.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace tavix::cli {
namespace {

bool AllOf(const std::string& s, std::size_t from, const char* digits) {
  return s.size() > from &&
         s.find_first_not_of(digits, from) == std::string::npos;
}

// Numbers are decimal, or hexadecimal after 0x. Anything else ("abc",
// "0x", "1e3", "") is named as no number, before any range check. CLI11
// reads integers with strtoll base 0, which takes "010" as octal; decimal
// with leading zeros is meant here, so they are dropped.
const CLI::Validator kNumber(
    [](std::string& s) {
      const bool hex =
          s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
      if (hex ? !AllOf(s, 2, "0123456789abcdefABCDEF")
              : !AllOf(s, 0, "0123456789")) {
        return "'" + s + "' is not a number (decimal, or 0x hexadecimal)";
      }
      if (!hex && s.size() > 1 && s[0] == '0') {
        const std::size_t nz = s.find_first_not_of('0');
        s = nz == std::string::npos ? "0" : s.substr(nz);
      }
      return std::string();
    },
    "", "");

const CLI::Validator kNotEmpty(
    [](std::string& s) {
      return s.empty() ? std::string("must name a device file, not be empty")
                       : std::string();
    },
    "", "");

}  // namespace

const CLI::Validator& NumberText() { return kNumber; }

const CLI::Validator& FiniteSeconds() {
  static const CLI::Validator finite(
      [](std::string& s) {
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (s.empty() || *end != '\0' || !std::isfinite(v)) {
          return "'" + s + "' is not a finite number of seconds";
        }
        return std::string();
      },
      "", "");
  return finite;
}

CLI::Option* Number(CLI::App* cmd, const std::string& name, int* v,
                    const std::string& help, Range range) {
  return cmd->add_option(name, *v, help)
      ->transform(kNumber)
      ->check(CLI::Range(range.lo, range.hi));
}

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

void AddConversion(CLI::App* cmd, AnalogInput* in) {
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
