// The tool's exit statuses: one table gives each its number, the kind named
// in JSON failure objects, and the meaning shown in --help. Every front end
// ends with one of them.
#pragma once

#include <string>

namespace tavix::host {

enum ExitCode : int {
  kExitOk = 0,
  kExitError = 1,     // anything else (e.g. no temporary folder)
  kExitUsage = 2,     // bad command line
  kExitOpen = 3,      // the port cannot be opened
  kExitNoReply = 4,   // no valid reply: timeout or bad checksum
  kExitRefused = 5,   // the device refused the command
  kExitNotFound = 6,  // scan: no port has the device
  kExitBroker = 7,    // bridge: the MQTT broker is unreachable or refused us
  kExitInterrupted = 130,  // Ctrl-C ended a run before its end (128 + SIGINT)
};

// A failure that ends a front end's run before or while it starts: the
// status to exit with and the message for the user. The tool prints it as
// it prints its own failures.
struct Error {
  int exitCode;  // an ExitCode
  std::string message;
};

struct ExitCodeInfo {
  ExitCode code;
  const char* kind;     // "open", "no-reply", ... (JSON "error")
  const char* meaning;  // for --help: "the port cannot be opened"
};

// Every status, in numeric order.
const ExitCodeInfo* ExitCodesBegin();
const ExitCodeInfo* ExitCodesEnd();

// The kind that `code` stands for ("error" for a code not in the table).
const char* ExitKind(int code);

// "Exit status: 0 success, 1 ..., 6 ...": the --help footer's line.
std::string ExitStatusHelp();

}  // namespace tavix::host
