/*
 * Holds the table that gives an Op its name, library function, wording, arguments and bridge
 * topic, and the matching table that gives an Arg its field name, range and fallback. The rest is
 * derived from these: AllOps() walks the rows, FindOp() and OpNames() go over AllOps(), and
 * DescribeCommand() and AskedOf() follow an operation's parameters to say where it acts. FieldOf()
 * ties an Arg to the member of Command that carries it. The rows are constants and the two lists
 * are built once, on first use, so the references, pointers and views handed out stay good until
 * the program exits.
 */
#include "service/operations.h"

#include <string>

#include "tavix_limits.h"

namespace tavix::service {
namespace {

// The second member is `required`: setting, flag and count may be left out of a request, the
// others may not. The rows share these constants, so a change here reaches each operation that
// lists the argument.
constexpr Param kChannel{Arg::kChannel, true};
constexpr Param kSetting{Arg::kSetting, false};
constexpr Param kFlag{Arg::kFlag, false};
constexpr Param kCount{Arg::kCount, false};
constexpr Param kValue{Arg::kValue, true};
constexpr Param kOutputs{Arg::kOutputs, true};
constexpr Param kAddress{Arg::kAddress, true};

// A row for each operation; null for a number that names none, which ends
// AllOps().
const OpSpec* Row(Op op) {
  // Shared by kAD and kDI. Its path is null, so whoever builds or matches a topic has to test the
  // path before using it as a string.
  static constexpr BridgeTopic kNoTopic{nullptr, false, nullptr};
  static constexpr OpSpec kInfo{Op::kInfo,
                                "info",
                                "Tavix_Info",
                                "the identification",
                                {},
                                0,
                                {"get/info", false, nullptr}};
  // Fills all four places of OpSpec::params; an operation with a fifth argument needs a larger
  // array. The count after the list is written by hand and must match it, as loops over the
  // arguments stop there.
  static constexpr OpSpec kAD{Op::kAD,
                              "ad",
                              "Tavix_AD",
                              "the analog input conversion",
                              {kChannel, kSetting, kFlag, kCount},
                              4,
                              kNoTopic};
  static constexpr OpSpec kCAL{Op::kCAL,
                               "cal",
                               "Tavix_CAL",
                               "the calibration",
                               {},
                               0,
                               {"cal", false, nullptr}};
  // Shares its path with kDAData below and is told apart by the mode: "load" on set/da/3 picks
  // that one. This row has to stay ahead of it, since the first is taken when a payload names no
  // mode.
  static constexpr OpSpec kDA{Op::kDA,
                              "da",
                              "Tavix_DA",
                              "the analog output write",
                              {kChannel, kSetting, kValue},
                              3,
                              {"set/da/", true, "write"}};
  static constexpr OpSpec kDAData{Op::kDAData,
                                  "da-load",
                                  "Tavix_DA_Data",
                                  "the analog output load",
                                  {kChannel, kSetting, kValue},
                                  3,
                                  {"set/da/", true, "load"}};
  // A fixed path that begins like the indexed "set/da/", so a lookup must not read "update" as a
  // channel.
  static constexpr OpSpec kDAUpdate{Op::kDAUpdate,
                                    "da-update",
                                    "Tavix_DA_Update",
                                    "the analog output update",
                                    {},
                                    0,
                                    {"set/da/update", false, nullptr}};
  static constexpr OpSpec kRDA{Op::kRDA,
                               "rda",
                               "Tavix_RDA",
                               "the analog output read-back",
                               {kChannel},
                               1,
                               {"get/rda/", true, nullptr}};
  static constexpr OpSpec kDI{
      Op::kDI, "di", "Tavix_DI", "the digital input read", {}, 0, kNoTopic};
  static constexpr OpSpec kDO{Op::kDO,
                              "do",
                              "Tavix_DO",
                              "the digital output write",
                              {kOutputs},
                              1,
                              {"set/do", false, nullptr}};
  static constexpr OpSpec kRDO{Op::kRDO,
                               "rdo",
                               "Tavix_RDO",
                               "the digital output read-back",
                               {},
                               0,
                               {"get/rdo", false, nullptr}};
  static constexpr OpSpec kEepRead{Op::kEepRead,
                                   "eeprom-read",
                                   "Tavix_EEP_RD",
                                   "the EEPROM read",
                                   {kAddress},
                                   1,
                                   {"get/eeprom/", true, nullptr}};
  // The address is listed before the value because an indexed topic ends in the first parameter:
  // in set/eeprom/16 the 16 is the address.
  static constexpr OpSpec kEepWrite{Op::kEepWrite,
                                    "eeprom-write",
                                    "Tavix_EEP_WR",
                                    "the EEPROM write",
                                    {kAddress, kValue},
                                    2,
                                    {"set/eeprom/", true, nullptr}};
  // There is no default label, which lets the compiler notice an enumerator without a case.
  switch (op) {
    case Op::kInfo:
      return &kInfo;
    case Op::kAD:
      return &kAD;
    case Op::kCAL:
      return &kCAL;
    case Op::kDA:
      return &kDA;
    case Op::kDAData:
      return &kDAData;
    case Op::kDAUpdate:
      return &kDAUpdate;
    case Op::kRDA:
      return &kRDA;
    case Op::kDI:
      return &kDI;
    case Op::kDO:
      return &kDO;
    case Op::kRDO:
      return &kRDO;
    case Op::kEepRead:
      return &kEepRead;
    case Op::kEepWrite:
      return &kEepWrite;
  }
  return nullptr;
}

}  // namespace

// Gives a usable row for any number, so callers need no null check. The stand-by row carries
// Op::kInfo as a filler: its name "?" tells it from the real info row, its op does not.
const OpSpec& SpecOf(Op op) {
  // Only for a number cast to Op that names no operation.
  static constexpr OpSpec kNone{
      Op::kInfo, "?", "?", "the command", {}, 0, {nullptr, false, nullptr}};
  const OpSpec* row = Row(op);
  return row != nullptr ? *row : kNone;
}

// The fallbacks equal the defaults in Command, 1 for the count and 0 for the rest. Keep the two in
// step, or a field left out of a request would differ from one left alone in a Command.
const ArgSpec& SpecOf(Arg arg) {
  static constexpr ArgSpec kChannelArg{"channel", TAVIX_CHANNEL_MIN,
                                       TAVIX_CHANNEL_MAX, 0, false};
  static constexpr ArgSpec kSettingArg{"setting", TAVIX_SETTING_MIN,
                                       TAVIX_SETTING_MAX, 0, false};
  static constexpr ArgSpec kFlagArg{"flag", TAVIX_FLAG_MIN, TAVIX_FLAG_MAX, 0,
                                    true};
  static constexpr ArgSpec kCountArg{"count", TAVIX_COUNT_MIN, TAVIX_COUNT_MAX,
                                     1, false};
  static constexpr ArgSpec kValueArg{"value", TAVIX_VALUE_MIN, TAVIX_VALUE_MAX,
                                     0, false};
  // Has the same field name as kValueArg but its own range. No operation lists both, so "value" in
  // a request is never ambiguous.
  static constexpr ArgSpec kOutputsArg{"value", TAVIX_OUTPUTS_MIN,
                                       TAVIX_OUTPUTS_MAX, 0, false};
  static constexpr ArgSpec kAddressArg{"address", TAVIX_ADDRESS_MIN,
                                       TAVIX_ADDRESS_MAX, 0, false};
  switch (arg) {
    case Arg::kChannel:
      return kChannelArg;
    case Arg::kSetting:
      return kSettingArg;
    case Arg::kFlag:
      return kFlagArg;
    case Arg::kCount:
      return kCountArg;
    case Arg::kValue:
      return kValueArg;
    case Arg::kOutputs:
      return kOutputsArg;
    case Arg::kAddress:
      return kAddressArg;
  }
  return kChannelArg;
}

const std::vector<Op>& AllOps() {
  static const std::vector<Op> kAll = [] {
    std::vector<Op> all;
    // Counts up until Row() gives null: kInfo is 0 and kEepWrite 11, so 12 ends the walk. A gap in
    // the enumerators would end it early and hide the later operations from FindOp() and
    // OpNames().
    for (int i = 0; Row(static_cast<Op>(i)) != nullptr; ++i) {
      all.push_back(static_cast<Op>(i));
    }
    return all;
  }();
  return kAll;
}

const OpSpec* FindOp(std::string_view name) {
  for (Op op : AllOps()) {
    // Compares the text exactly, case included. The "?" row is not in AllOps(), so that name is
    // not found either.
    if (name == SpecOf(op).name) return &SpecOf(op);
  }
  return nullptr;
}

std::string_view OpNames() {
  // The string is static because the function returns a view into it; a local one would be gone at
  // the return.
  static const std::string kNames = [] {
    std::string list;
    for (Op op : AllOps())
      list += (list.empty() ? "" : ", ") + std::string(OpName(op));
    return list;
  }();
  return kNames;
}

const char* OpName(Op op) { return SpecOf(op).name; }

// "da channel 3", "eeprom-write address 16": the operation and where.
std::string DescribeCommand(const Command& c) {
  const OpSpec& entry = SpecOf(c.op);
  std::string s = entry.name;
  for (int i = 0; i < entry.paramCount; ++i) {
    const Arg arg = entry.params[i].arg;
    // Only the arguments that say where are named; setting, flag, count and value are left out.
    if (arg == Arg::kChannel || arg == Arg::kAddress) {
      s += std::string(" ") + SpecOf(arg).field + " " +
           std::to_string(FieldOf(c, arg));
    }
  }
  return s;
}

std::string AskedOf(const Command& c) {
  const OpSpec& entry = SpecOf(c.op);
  std::string s = entry.what;
  for (int i = 0; i < entry.paramCount; ++i) {
    const Arg arg = entry.params[i].arg;
    // An operation without a channel or address keeps its bare wording, as in "the digital output
    // write".
    if (arg == Arg::kChannel) s += " of channel " + std::to_string(c.channel);
    if (arg == Arg::kAddress) s += " at address " + std::to_string(c.address);
  }
  return s;
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kNoReply:
      return "no-reply";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNotOpen:
      return "not-open";
    case Outcome::kStopped:
      return "stopped";
    case Outcome::kBusy:
      return "busy";
    case Outcome::kExpired:
      return "expired";
  }
  return "?";
}

std::int32_t& FieldOf(Command& c, Arg arg) {
  switch (arg) {
    case Arg::kChannel:
      return c.channel;
    case Arg::kSetting:
      return c.setting;
    case Arg::kFlag:
      return c.flag;
    case Arg::kCount:
      return c.count;
    // Both arguments live in Command::value; they differ in their ArgSpec range, not in storage.
    case Arg::kValue:
    case Arg::kOutputs:
      return c.value;
    case Arg::kAddress:
      return c.address;
  }
  return c.value;
}

std::int32_t FieldOf(const Command& c, Arg arg) {
  // The copy is not const, so the call below picks the other overload and its switch is written
  // once; passing `c` itself would call this function again without end. The result is returned by
  // value because the copy ends here.
  Command copy = c;
  return FieldOf(copy, arg);
}

}  // namespace tavix::service
