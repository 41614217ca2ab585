/*
 * Ties the fault names of the command line to functions that build the faults. FindFault leads
 * from a name to its entry, whose make turns the value's text into a Fault; FaultName goes back
 * from a kind to its name, and FaultHelp writes the entries out. The table is built on the first
 * call and never changes, so pointers into it stay valid until the program ends.
 */
#include "sim/fault_table.h"

#include <cstdio>

#include "sim/parse.h"

namespace tavix::sim {
namespace {

constexpr long kMaxDelayMs = 600000;

int Milliseconds(const std::string& value) {
  return static_cast<int>(ParseNumber(value, 0, kMaxDelayMs));
}

// Writes a default as the text a user would type, so that it goes through make like a given value:
// the bytes A5 5A FF become "A55AFF".
std::string HexDigits(const Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

}  // namespace

const std::vector<FaultEntry>& FaultTable() {
  static const std::vector<FaultEntry> table{
      {FaultKind::Refuse, "refuse", "", "", "refusal marker, command not run",
       [](const std::string&) { return Fault::Refuse(); }},
      {FaultKind::BadChecksum, "checksum", "", "", "checksum off by one",
       [](const std::string&) { return Fault::BadChecksum(); }},
      {FaultKind::ShortReply, "short", "N", std::to_string(kShortReplyCut),
       "last N bytes cut",
       [](const std::string& v) {
         return Fault::ShortReply(static_cast<int>(ParseNumber(v, 1, 6)));
       }},
      {FaultKind::NoReply, "silent", "", "", "no reply",
       [](const std::string&) { return Fault::NoReply(); }},
      {FaultKind::Delay, "delay", "MS", "", "reply after MS",
       [](const std::string& v) { return Fault::Delay(Milliseconds(v)); }},
      {FaultKind::Trailing, "trailing", "HEX", HexDigits(kTrailingBytes),
       "bytes after the reply",
       [](const std::string& v) { return Fault::Trailing(ParseHexBytes(v)); }},
      {FaultKind::LateReply, "late", "MS", std::to_string(kLateReplyMs),
       "reply after the host gave up",
       [](const std::string& v) { return Fault::LateReply(Milliseconds(v)); }},
      {FaultKind::HangUp, "hangup", "", "", "close the device side",
       [](const std::string&) { return Fault::HangUp(); }},
      {FaultKind::Garbage, "garbage", "HEX", "",
       "these bytes instead of the reply",
       [](const std::string& v) { return Fault::Garbage(ParseHexBytes(v)); }},
      // In-process tests only: its transform is code.
      {FaultKind::Custom, "custom", "", "", "", nullptr},
  };
  return table;
}

const FaultEntry* FindFault(const std::string& name) {
  for (const FaultEntry& s : FaultTable()) {
    // An entry without make has a name for FaultName but cannot be chosen by that name.
    if (s.name == name && s.make != nullptr) return &s;
  }
  return nullptr;
}

const char* FaultName(FaultKind kind) {
  for (const FaultEntry& s : FaultTable()) {
    if (s.kind == kind) return s.name.c_str();
  }
  return "?";
}

std::string FaultHelp() {
  std::string out;
  for (const FaultEntry& s : FaultTable()) {
    if (s.help.empty()) continue;
    if (!out.empty()) out += ", ";
    out += s.name;
    if (!s.arg.empty()) {
      // Brackets mark a value that may be left out: "short[=N] (last N bytes cut, 1)", but
      // "delay=MS (reply after MS)".
      out += s.fallback.empty() ? "=" + s.arg : "[=" + s.arg + "]";
    }
    out += " (" + s.help;
    if (!s.fallback.empty()) out += ", " + s.fallback;
    out += ")";
  }
  return out;
}

}  // namespace tavix::sim
