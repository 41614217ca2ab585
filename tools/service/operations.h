// The device functions a command can run, written once: each operation's
// name, library function, wording and argument fields. The service's
// reports, the panel's JSON API and the bridge's command topics all read
// them from here, so a new operation is one enumerator and one row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::service {

// Enumerators are consecutive from 0 and end at the last row of SpecOf():
// AllOps() walks them until SpecOf() knows no more.
enum class Op {
  kInfo,
  kAD,
  kCAL,
  kDA,
  kDAData,
  kDAUpdate,
  kRDA,
  kDI,
  kDO,
  kRDO,
  kEepRead,
  kEepWrite,
};

// An argument of a device function, as a field of a command.
enum class Arg {
  kChannel,
  kSetting,
  kFlag,
  kCount,
  kValue,    // a 16-bit value: analog output, EEPROM word
  kOutputs,  // the 8 digital outputs (the field "value" too)
  kAddress,
};

struct ArgSpec {
  const char* field;      // its name in requests: "channel"
  long long lo, hi;       // the library's range (tavix_limits.h)
  std::int32_t fallback;  // taken when an optional field is absent
  bool boolean;           // given as true/false rather than a number
};

// An operation's argument and whether a request must give it.
struct Param {
  Arg arg;
  bool required;
};

// The bridge's command topic under tavix/<device>/ for an operation (set/
// for what changes the device, get/ for what reads it); a null path for one
// the bridge does not take (it samples the inputs itself).
struct BridgeTopic {
  const char* path;  // "set/da/"
  bool indexed;      // the path ends in the first parameter: "set/da/3"
  // Where operations share a path, the payload's "mode" that picks this one;
  // the first of them is taken when a payload names none.
  const char* mode;
};

struct OpSpec {
  Op op;
  const char* name;      // "da": in requests, reports and the panel's API
  const char* function;  // "Tavix_DA"
  const char* what;      // "the analog output write": in messages
  Param params[4];       // the first `paramCount` are used
  int paramCount;
  BridgeTopic topic;
};

// A command: the arguments of its device function (those it has no use for
// are ignored). Values are passed on as they are; the caller validates.
struct Command {
  Op op = Op::kInfo;
  std::int32_t channel = 0;
  std::int32_t setting = 0;
  std::int32_t flag = 0;
  std::int32_t count = 1;
  std::int32_t value = 0;  // DA, DA_Data, DO, EEPROM write
  std::int32_t address = 0;
};

enum class Outcome {
  kOk,
  kNoReply,  // the library's -1: no valid reply or the port failed
  kRefused,  // the library's -2
  kNotOpen,  // the device is not open now (gone, or not yet opened)
  kStopped,  // the service stopped before the command ran
  kBusy,     // the command queue was full (Options::commandQueueLimit)
  kExpired,  // it waited longer than Options::commandTimeout: not run
};

const char* OutcomeName(Outcome o);  // "ok", "no-reply", "refused", ...

// Every operation has a row: the switch in operations.cpp makes a missing
// one a compile error.
const OpSpec& SpecOf(Op op);
const ArgSpec& SpecOf(Arg arg);
// The operations in enumerator order.
const std::vector<Op>& AllOps();
// The operation of that name, or null.
const OpSpec* FindOp(std::string_view name);
// "info, ad, cal, ...": the names, for messages.
std::string_view OpNames();

const char* OpName(Op op);  // SpecOf(op).name
// "da channel 3", "eeprom-write address 16": the operation and where.
std::string DescribeCommand(const Command& c);
// "the analog output write of channel 3", "the EEPROM read at address 16":
// what the command asks, in the words of a message.
std::string AskedOf(const Command& c);

// The command's field for an argument.
std::int32_t& FieldOf(Command& command, Arg arg);
std::int32_t FieldOf(const Command& command, Arg arg);

}  // namespace tavix::service
