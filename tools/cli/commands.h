// The tool's subcommands: each runs on parsed options and prints its result,
// or throws Failure.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavix::cli {

// Exit statuses, one per failure a user meets.
enum ExitCode : int {
  kExitOk = 0,
  kExitError = 1,     // anything else (e.g. no temporary folder)
  kExitUsage = 2,     // bad command line
  kExitOpen = 3,      // the port cannot be opened
  kExitNoReply = 4,   // no valid reply: timeout or bad checksum
  kExitRefused = 5,   // the device refused the command
  kExitNotFound = 6,  // scan: no port has the device
};

struct Failure {
  int exitCode;
  std::string kind;  // "open", "no-reply", "refused", "not-found", ...
  std::string message;
  nlohmann::json details = nlohmann::json::object();
};

// Options shared by the subcommands that talk to a device.
struct Connection {
  int port = 0;
  std::string device;
  int baud = 9600;
};

struct Output {
  bool json = false;
};

struct AnalogInput {
  int channel = 0;
  int setting = 0;
  bool flag = false;
  int count = 1;
  int range = -1;  // -1: no conversion into millivolts
};

struct WatchOptions {
  AnalogInput input;
  double interval = 1.0;
  int count = 0;  // readings; 0: until interrupted
  bool csv = false;
};

struct AnalogOutput {
  int channel = 0;
  int setting = 0;
  int value = 0;
};

void RunScan(int wantedId, int baud, bool progress, const Output& out);
void RunInfo(const Connection& c, const Output& out);
void RunAd(const Connection& c, const AnalogInput& in, const Output& out);
void RunAdv(int range, int code, const Output& out);
void RunCal(const Connection& c, const Output& out);
void RunDa(const Connection& c, const AnalogOutput& a, bool load,
           const Output& out);
void RunDaUpdate(const Connection& c, const Output& out);
void RunRda(const Connection& c, int channel, const Output& out);
void RunDi(const Connection& c, const Output& out);
void RunDo(const Connection& c, int value, const Output& out);
void RunRdo(const Connection& c, const Output& out);
void RunEepromRead(const Connection& c, int address, const Output& out);
void RunEepromWrite(const Connection& c, int address, int value,
                    const Output& out);
void RunEepromDump(const Connection& c, int start, int count,
                   const Output& out);
void RunWatch(const Connection& c, const WatchOptions& w, const Output& out);

// The input range's name: "0 V to 5 V" for range 0, ...
const char* RangeName(int range);

}  // namespace tavix::cli
