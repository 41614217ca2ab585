// tavix: the command-line tool over the Tavix library's public functions.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

#include "commands.h"

namespace {

using namespace tavix::cli;

// CLI11 reads integers with strtoll base 0, which takes "010" as octal;
// decimal with leading zeros is meant here, and 0x... stays hexadecimal.
const CLI::Validator kNumber(
    [](std::string& s) {
      if (s.size() > 1 && s[0] == '0' &&
          s.find_first_not_of("0123456789") == std::string::npos) {
        const std::size_t nz = s.find_first_not_of('0');
        s = nz == std::string::npos ? "0" : s.substr(nz);
      }
      return std::string();
    },
    "", "");

constexpr const char* kFooter =
    "Numbers are decimal or 0x-prefixed hexadecimal.\n"
    "Exit status: 0 success, 1 other error, 2 bad command line, 3 the port "
    "cannot be opened, 4 no valid reply (timeout or bad checksum), 5 the "
    "device refused the command, 6 scan found no device.";

CLI::Option* Number(CLI::App* cmd, const std::string& name, int* v,
                    const std::string& help, int lo, int hi) {
  return cmd->add_option(name, *v, help)
      ->transform(kNumber)
      ->check(CLI::Range(lo, hi));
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
         1, 255);
  where->add_option("-d,--device", c->device,
                    "serial device file, e.g. /dev/ttyUSB0");
  where->require_option(1);
  Number(cmd, "-b,--baud", &c->baud, "baud rate", 1, INT_MAX)
      ->capture_default_str();
  AddOutput(cmd, out);
}

void AddAnalogInput(CLI::App* cmd, AnalogInput* in, const char* countName,
                    const char* countHelp) {
  Number(cmd, "-c,--channel", &in->channel, "analog input channel", 0, 255)
      ->capture_default_str();
  Number(cmd, "-s,--setting", &in->setting,
         "setting byte sent with the conversion", 0, 255)
      ->capture_default_str();
  cmd->add_flag("--flag", in->flag, "add bit 7 to the setting byte");
  Number(cmd, countName, &in->count, countHelp, 0, 100)->capture_default_str();
  Number(cmd, "-r,--range", &in->range,
         "input range, to show millivolts too: 0: 0..5 V, 1: 0..10 V, "
         "2: -5..+5 V, 3: -10..+10 V",
         0, 3);
}

void AddAnalogOutput(CLI::App* cmd, AnalogOutput* a) {
  Number(cmd, "-c,--channel", &a->channel, "analog output channel", 0, 255)
      ->capture_default_str();
  Number(cmd, "-s,--setting", &a->setting, "setting byte sent with the value",
         0, 255)
      ->capture_default_str();
  Number(cmd, "value", &a->value, "output value", 0, 65535)->required();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tavix: talk to a Tavix data-acquisition device on a serial port."};
  app.name("tavix");
  app.footer(kFooter);
  app.require_subcommand(1);

  Connection conn;
  Output out;

  int scanId = 0;
  bool noProgress = false;
  CLI::App* scan = app.add_subcommand(
      "scan",
      "search ports 1 to 63 for the device with a given id (a silent port "
      "costs about 1.6 s)");
  Number(scan, "-i,--id", &scanId, "device id to look for", 0, 65535)
      ->required();
  Number(scan, "-b,--baud", &conn.baud, "baud rate", 1, INT_MAX)
      ->capture_default_str();
  scan->add_flag("--no-progress", noProgress,
                 "no progress display (shown on stderr when it is a terminal)");
  AddOutput(scan, &out);

  CLI::App* info =
      app.add_subcommand("info", "read the device id and info word");
  AddConnection(info, &conn, &out);

  AnalogInput adIn;
  CLI::App* ad = app.add_subcommand(
      "ad", "convert an analog input; with --range also in millivolts");
  AddConnection(ad, &conn, &out);
  AddAnalogInput(ad, &adIn, "-n,--count", "count sent with the conversion");

  int advRange = 0;
  int advCode = 0;
  CLI::App* adv = app.add_subcommand(
      "adv", "convert an input code into millivolts (no device needed)");
  Number(adv, "-r,--range", &advRange,
         "input range: 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V", 0, 3)
      ->capture_default_str();
  Number(adv, "code", &advCode, "input code from 'tavix ad'", 0, 65535)
      ->required();
  AddOutput(adv, &out);

  CLI::App* cal = app.add_subcommand("cal", "send the calibration command");
  AddConnection(cal, &conn, &out);

  AnalogOutput daOut;
  CLI::App* da = app.add_subcommand("da", "write an analog output");
  AddConnection(da, &conn, &out);
  AddAnalogOutput(da, &daOut);

  CLI::App* daLoad = app.add_subcommand(
      "da-load", "load an analog output value, applied by da-update");
  AddConnection(daLoad, &conn, &out);
  AddAnalogOutput(daLoad, &daOut);

  CLI::App* daUpdate =
      app.add_subcommand("da-update", "apply the loaded analog output values");
  AddConnection(daUpdate, &conn, &out);

  int rdaChannel = 0;
  CLI::App* rda = app.add_subcommand("rda", "read an analog output back");
  AddConnection(rda, &conn, &out);
  Number(rda, "-c,--channel", &rdaChannel, "analog output channel", 0, 255)
      ->capture_default_str();

  CLI::App* di = app.add_subcommand("di", "read the digital inputs");
  AddConnection(di, &conn, &out);

  int doValue = 0;
  CLI::App* dout = app.add_subcommand("do", "set the digital outputs");
  AddConnection(dout, &conn, &out);
  Number(dout, "value", &doValue, "output bits (8 bits)", 0, 255)->required();

  CLI::App* rdo = app.add_subcommand("rdo", "read the digital outputs back");
  AddConnection(rdo, &conn, &out);

  CLI::App* eeprom =
      app.add_subcommand("eeprom", "read and write EEPROM words");
  eeprom->require_subcommand(1);
  int eepAddress = 0;
  int eepValue = 0;
  int dumpCount = 16;
  CLI::App* eepRead = eeprom->add_subcommand("read", "read one EEPROM word");
  AddConnection(eepRead, &conn, &out);
  Number(eepRead, "address", &eepAddress, "word address", 0, 65535)->required();
  CLI::App* eepWrite = eeprom->add_subcommand("write", "write one EEPROM word");
  AddConnection(eepWrite, &conn, &out);
  Number(eepWrite, "address", &eepAddress, "word address", 0, 65535)
      ->required();
  Number(eepWrite, "value", &eepValue, "16-bit value", 0, 65535)->required();
  CLI::App* eepDump = eeprom->add_subcommand(
      "dump", "read a run of EEPROM words as CSV (address,value)");
  AddConnection(eepDump, &conn, &out);
  Number(eepDump, "-a,--start", &eepAddress, "first word address", 0, 65535)
      ->capture_default_str();
  Number(eepDump, "-n,--count", &dumpCount, "number of words", 1, 65536)
      ->capture_default_str();
  eepDump->get_option("--json")->description(
      "print the words as a JSON array instead of CSV");

  WatchOptions watchOpts;
  CLI::App* watch = app.add_subcommand(
      "watch",
      "sample an analog input at an interval and show the live reading "
      "(Ctrl-C stops); a reading lasts as long as its exchange, up to about "
      "1 s when the device's reply is shorter than 6 bytes");
  AddConnection(watch, &conn, &out);
  AddAnalogInput(watch, &watchOpts.input, "--ad-count",
                 "count sent with each conversion");
  watch
      ->add_option("-t,--interval", watchOpts.interval,
                   "seconds between readings")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  Number(watch, "-n,--count", &watchOpts.count,
         "number of readings; 0: until interrupted", 0, INT_MAX)
      ->capture_default_str();
  watch->add_flag("--csv", watchOpts.csv,
                  "print CSV: time_s,channel,code,millivolts");
  watch->get_option("--json")->description(
      "print one JSON object per reading, a line each");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  try {
    if (scan->parsed()) {
      // Unbuffered, so that the search's port numbers reach the pipe as
      // they are written and the progress display keeps up.
      std::setvbuf(stdout, nullptr, _IONBF, 0);
      RunScan(scanId, conn.baud, !noProgress && ::isatty(STDERR_FILENO) != 0,
              out);
    } else if (info->parsed()) {
      RunInfo(conn, out);
    } else if (ad->parsed()) {
      RunAd(conn, adIn, out);
    } else if (adv->parsed()) {
      RunAdv(advRange, advCode, out);
    } else if (cal->parsed()) {
      RunCal(conn, out);
    } else if (da->parsed()) {
      RunDa(conn, daOut, false, out);
    } else if (daLoad->parsed()) {
      RunDa(conn, daOut, true, out);
    } else if (daUpdate->parsed()) {
      RunDaUpdate(conn, out);
    } else if (rda->parsed()) {
      RunRda(conn, rdaChannel, out);
    } else if (di->parsed()) {
      RunDi(conn, out);
    } else if (dout->parsed()) {
      RunDo(conn, doValue, out);
    } else if (rdo->parsed()) {
      RunRdo(conn, out);
    } else if (eepRead->parsed()) {
      RunEepromRead(conn, eepAddress, out);
    } else if (eepWrite->parsed()) {
      RunEepromWrite(conn, eepAddress, eepValue, out);
    } else if (eepDump->parsed()) {
      if (eepAddress + dumpCount > 65536) {
        std::cerr << "tavix: --start + --count must not exceed 65536\n";
        return kExitUsage;
      }
      RunEepromDump(conn, eepAddress, dumpCount, out);
    } else if (watch->parsed()) {
      RunWatch(conn, watchOpts, out);
    }
  } catch (const Failure& f) {
    std::cout.flush();
    std::cerr << "tavix: " << f.message << '\n';
    if (out.json) {
      nlohmann::json j = f.details;
      j["error"] = f.kind;
      j["message"] = f.message;
      j["exit_code"] = f.exitCode;
      std::cout << j.dump() << '\n';
    }
    return f.exitCode;
  } catch (const std::exception& e) {
    std::cerr << "tavix: " << e.what() << '\n';
    return kExitError;
  }
  return kExitOk;
}
