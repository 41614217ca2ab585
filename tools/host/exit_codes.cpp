/*
 * Keeps the exit statuses in one table, from which both the kind lookup and the help line are
 * produced, so a new status needs only a row here besides its enum value. Row order is the order
 * the help shows.
 */
#include "host/exit_codes.h"

#include <iterator>

namespace tavix::host {
namespace {

constexpr ExitCodeInfo kExitCodes[] = {
    {kExitOk, "ok", "success"},
    {kExitError, "error", "other error"},
    {kExitUsage, "usage", "bad command line"},
    {kExitOpen, "open", "the port cannot be opened"},
    {kExitNoReply, "no-reply", "no valid reply (timeout or bad checksum)"},
    {kExitRefused, "refused", "the device refused the command"},
    {kExitNotFound, "not-found", "scan found no device"},
    {kExitBroker, "broker",
     "the MQTT broker cannot be reached or refused the connection"},
    {kExitInterrupted, "interrupted",
     "Ctrl-C stopped eeprom dump or load (what was done is kept)"},
};

}  // namespace

const ExitCodeInfo* ExitCodesBegin() { return std::begin(kExitCodes); }
const ExitCodeInfo* ExitCodesEnd() { return std::end(kExitCodes); }

const char* ExitKind(int code) {
  for (const ExitCodeInfo& e : kExitCodes) {
    if (e.code == code) return e.kind;
  }
  // A code without a row reads as a general error, so callers always get a usable string.
  return "error";
}

std::string ExitStatusHelp() {
  std::string text = "Exit status:";
  for (const ExitCodeInfo& e : kExitCodes) {
    // Only the success row goes without a comma, so it has to stay first: "Exit status: 0 success,
    // 1 other error, ...".
    text += (e.code == kExitOk ? " " : ", ") + std::to_string(e.code) + " " +
            e.meaning;
  }
  return text + ".";
}

}  // namespace tavix::host
