// Command topics and payloads: what reaches the device and what is refused.
#include "bridge/command.h"

#include <gtest/gtest.h>

#include "bridge/topics.h"

namespace tavix::bridge {
namespace {

// ParseCommand has three outcomes: a command, a topic of ours with an error, and a topic that is
// not ours. In rows without a command, `op` and `index` are fillers that the loop does not
// compare.
TEST(CommandTopics, OnlyThisDevicesTopicsAreCommands) {
  const Topics t("lab1");
  struct Case {
    const char* topic;
    bool ours;
    bool command;
    service::Op op;
    int index;
  };
  // The last level may be decimal or hexadecimal: 0x10 is 16. The rows sit on both sides of the
  // limits: bit 7 passes and 8 does not, EEPROM address 65535 passes and 65536 does not.
  const Case cases[] = {
      {"tavix/lab1/set/do", true, true, service::Op::kDO, 0},
      {"tavix/lab1/set/da/3", true, true, service::Op::kDA, 3},
      {"tavix/lab1/set/da/0x10", true, true, service::Op::kDA, 16},
      {"tavix/lab1/set/da/update", true, true, service::Op::kDAUpdate, 0},
      {"tavix/lab1/set/eeprom/65535", true, true, service::Op::kEepWrite,
       65535},
      {"tavix/lab1/cal", true, true, service::Op::kCAL, 0},
      {"tavix/lab1/set/do/7", true, true, service::Op::kDO, 7},
      {"tavix/lab1/get/info", true, true, service::Op::kInfo, 0},
      {"tavix/lab1/get/rdo", true, true, service::Op::kRDO, 0},
      {"tavix/lab1/get/rda/15", true, true, service::Op::kRDA, 15},
      {"tavix/lab1/get/eeprom/0x10", true, true, service::Op::kEepRead, 16},
      // Ours but wrong: answered with an error.
      {"tavix/lab1/set/da/256", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/da/-1", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/da/", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/eeprom/65536", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/eeprom/x", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/do/8", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/do/x", true, false, service::Op::kDO, 0},
      {"tavix/lab1/set/rdo", true, false, service::Op::kDO, 0},
      {"tavix/lab1/get/rda/256", true, false, service::Op::kDO, 0},
      {"tavix/lab1/get/do", true, false, service::Op::kDO, 0},
      // Not ours at all: other devices, a longer name, our own output.
      {"tavix/lab2/set/do", false, false, service::Op::kDO, 0},
      {"tavix/lab10/set/do", false, false, service::Op::kDO, 0},
      {"tavix/lab/set/do", false, false, service::Op::kDO, 0},
      {"tavix/lab1", false, false, service::Op::kDO, 0},
      {"tavix/lab1/result", false, false, service::Op::kDO, 0},
      {"tavix/lab1/ai/0", false, false, service::Op::kDO, 0},
      {"tavix/lab1/state/do/1", false, false, service::Op::kDO, 0},
      {"other/lab1/set/do", false, false, service::Op::kDO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    const Topics::Parsed p = t.ParseCommand(c.topic);
    EXPECT_EQ(p.ours, c.ours);
    // ASSERT, not EXPECT: the checks below dereference `p.command`, so a mismatch has to end the
    // test here. The parser's error is printed to show why a topic was refused.
    ASSERT_EQ(p.command.has_value(), c.command) << p.error;
    if (c.command) {
      EXPECT_EQ(p.command->op, c.op);
      EXPECT_EQ(p.command->index, c.index);
      // True just for topics with a level after `do`: "set/do/7" contains "/do/", while "set/do"
      // ends before the second slash.
      EXPECT_EQ(p.command->bit,
                std::string(c.topic).find("/do/") != std::string::npos);
    } else if (c.ours) {
      // A sender on one of our topics is owed a reason, so the refusal must come with a text.
      EXPECT_FALSE(p.error.empty());
    }
  }
}

// Every operation with a topic in the operations' table reaches the device
// through it, with its mode where it shares the topic; the others have none.
TEST(CommandTopics, EveryOperationWithATopicIsReachable) {
  const Topics t("lab1");
  // Counts operations, not topics. Setting a single bit decodes to kDO like the whole byte, so it
  // adds nothing to the total.
  int reachable = 0;
  for (service::Op op : service::AllOps()) {
    const service::OpSpec& entry = service::SpecOf(op);
    SCOPED_TRACE(entry.name);
    // An operation without a topic is skipped, not failed; the total at the end notices when one
    // loses its topic.
    if (entry.topic.path == nullptr) continue;
    // An indexed topic gets 7 as its last level, and the same 7 is expected back below as the
    // operation's first parameter.
    const std::string topic = std::string("tavix/lab1/") + entry.topic.path +
                              (entry.topic.indexed ? "7" : "");
    const Topics::Parsed p = t.ParseCommand(topic);
    ASSERT_TRUE(p.command.has_value()) << topic << ": " << p.error;
    nlohmann::json body = nlohmann::json::object();
    // The topic already carries the first parameter of an indexed operation, so the body starts
    // with the second. Sending the first one again would be an unknown field.
    for (int i = entry.topic.indexed ? 1 : 0; i < entry.paramCount; ++i) {
      body[service::SpecOf(entry.params[i].arg).field] = 1;
    }
    // Operations that share a topic are told apart by `mode` alone: on set/da/<channel>, "load"
    // gives kDAData and "write" gives kDA.
    if (entry.topic.mode != nullptr) body["mode"] = entry.topic.mode;
    const Decoded d = DecodeCommand(*p.command, body.dump());
    ASSERT_TRUE(d.command.has_value()) << body << ": " << d.error;
    EXPECT_EQ(d.command->op, op);
    if (entry.topic.indexed) {
      EXPECT_EQ(service::FieldOf(*d.command, entry.params[0].arg), 7);
    }
    ++reachable;
  }
  // What changes the device (the digital and analog outputs, their update,
  // the EEPROM and the calibration) and what reads it (the identification,
  // the outputs' read-backs, the EEPROM).
  EXPECT_EQ(reachable, 10);
}

// CheckDeviceName returns nothing for a good name and otherwise a reason, of which `says` must be
// a part.
TEST(CommandTopics, DeviceNamesThatTopicsCannotHold) {
  struct Case {
    const char* name;
    const char* says;  // nullptr: good
  };
  // The name is one level of a topic, so the separator '/' and the wildcards '+' and '#' cannot be
  // in it. The last name is split into two literals because a hex escape takes every hex digit
  // that follows: "\xbcche" would read the 'c' as part of the escape.
  const Case cases[] = {
      {"", "empty"},
      {"a/b", "'/'"},
      {"a+b", "'+'"},
      {"a#", "'#'"},
      {"a b", "a space"},
      {"a\tb", "a tab"},
      {"a\nb", "a line break"},
      {"a\x01", "the control character 0x01"},
      {"a\xff", "not valid UTF-8"},
      {"lab1", nullptr},
      {"lab1-COM3", nullptr},
      {"host.example.org-ttyUSB0", nullptr},
      {"K\xc3\xbc"
       "che",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bad = CheckDeviceName(c.name);
    // Has to hold before `says` is used, which is nullptr for the good names.
    ASSERT_EQ(bad.has_value(), c.says != nullptr);
    if (bad) {
      EXPECT_NE(bad->find(c.says), std::string::npos) << *bad;
    }
  }
  // Each unfit character becomes one underscore: the space gives one, and '/', '+' and '#' give
  // three in a row.
  EXPECT_EQ(SanitizeDeviceName("my host/+#x"), "my_host___x");
  // What comes out of sanitizing must pass the check itself, the trailing line break included.
  EXPECT_FALSE(CheckDeviceName(SanitizeDeviceName("a b/c\n")).has_value());
}

// Takes only topics that parse to a command, since the optional is dereferenced directly. The
// command is copied out of the temporary parse result.
CommandTopic TopicOf(const char* topic) {
  return *Topics("d").ParseCommand(std::string("tavix/d/") + topic).command;
}

// All four numbers are compared in each row, so a number that lands in a field the command does
// not use fails as well.
TEST(CommandPayloads, GoodCommandsCarryTheirNumbers) {
  struct Case {
    const char* topic;
    const char* payload;
    service::Op op;
    int channel, setting, address, value;
    nlohmann::json id;
  };
  // A payload is a bare number, with spaces around it allowed, or an object; commands without
  // parameters also take an empty or blank one. The topic supplies the channel or address:
  // set/eeprom/16 with 48879 gives address 16 and value 48879. Without a `setting` it is 0, and
  // without a `mode` set/da means the same as "write".
  const Case cases[] = {
      {"set/do", "165", service::Op::kDO, 0, 0, 0, 165, nullptr},
      {"set/do", R"({"value": 255, "id": "a1"})", service::Op::kDO, 0, 0, 0,
       255, "a1"},
      {"set/do", R"({"value": 0, "id": 7})", service::Op::kDO, 0, 0, 0, 0, 7},
      {"set/da/2", R"({"value": 65535, "setting": 9})", service::Op::kDA, 2, 9,
       0, 65535, nullptr},
      {"set/da/2", R"({"value": 1, "mode": "load"})", service::Op::kDAData, 2,
       0, 0, 1, nullptr},
      {"set/da/2", R"({"value": 1, "mode": "write"})", service::Op::kDA, 2, 0,
       0, 1, nullptr},
      {"set/da/update", "", service::Op::kDAUpdate, 0, 0, 0, 0, nullptr},
      {"set/eeprom/16", " 48879 ", service::Op::kEepWrite, 0, 0, 16, 48879,
       nullptr},
      {"cal", R"({"id": "c"})", service::Op::kCAL, 0, 0, 0, 0, "c"},
      {"cal", "  ", service::Op::kCAL, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
    const Decoded d = DecodeCommand(TopicOf(c.topic), c.payload);
    ASSERT_TRUE(d.command.has_value()) << d.error;
    EXPECT_EQ(d.command->op, c.op);
    EXPECT_EQ(d.command->channel, c.channel);
    EXPECT_EQ(d.command->setting, c.setting);
    EXPECT_EQ(d.command->address, c.address);
    EXPECT_EQ(d.command->value, c.value);
    // The id keeps its JSON type, so 7 stays a number and "a1" a string; a missing id is null.
    EXPECT_EQ(d.id, c.id);
  }
}

// `says` is a part of the expected error, not the whole text.
TEST(CommandPayloads, BadCommandsAreRefusedWithTheReason) {
  struct Case {
    const char* topic;
    const char* payload;
    const char* says;
  };
  // The range depends on the topic: 256 is too much for set/do, while set/da refuses only from
  // 65536 on. The two huge numbers are 2^64-1 and -2^63, the ends of the 64-bit integers, and must
  // be refused for their range, not wrap into it. A misspelled field is reported as unknown and
  // not as a missing value, which tells the sender what to correct.
  const Case cases[] = {
      {"set/do", "256", "value: 256 is out of range 0..255"},
      {"set/do", "-1", "value: -1 is out of range 0..255"},
      {"set/do", "1.5", "not a whole number"},
      {"set/do", R"({"value": "1"})", "not a whole number"},
      {"set/do", R"({"value": true})", "not a whole number"},
      {"set/do", R"({"value": 18446744073709551615})", "out of range"},
      {"set/do", R"({"value": -9223372036854775808})", "out of range"},
      {"set/do", "{}", "value: missing"},
      {"set/do", "", "value: missing"},
      {"set/do", R"({"valeu": 1})", "unknown field 'valeu'"},
      {"set/do", "{\"value\": 1", "not JSON"},
      {"set/do", "on", "not JSON"},
      {"set/do", "[1]", "JSON object"},
      {"set/do", R"({"value": 1, "id": [1]})", "id: must be"},
      {"set/da/1", R"({"value": 65536})", "value: 65536 is out of range"},
      {"set/da/1", R"({"value": 1, "setting": 256})", "setting: 256"},
      {"set/da/1", R"({"value": 1, "mode": "apply"})", "mode: must be"},
      {"set/da/update", R"({"value": 1})", "unknown field 'value'"},
      {"set/da/update", "5", "empty or a JSON object"},
      {"set/eeprom/1", R"({"value": 70000})", "value: 70000 is out of range"},
      {"cal", R"({"confirm": 1})", "unknown field 'confirm'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
    const Decoded d = DecodeCommand(TopicOf(c.topic), c.payload);
    EXPECT_FALSE(d.command.has_value());
    EXPECT_NE(d.error.find(c.says), std::string::npos) << d.error;
  }
}

// The topic of one bit has its own payloads: exactly ON or OFF, or an object with a JSON boolean.
// The number 1, bare or in an object, is refused here although set/do takes it.
TEST(CommandPayloads, OneDigitalOutputTakesOnOrOff) {
  struct Case {
    const char* payload;
    bool good, on;
    nlohmann::json id;
    const char* says;
  };
  const Case cases[] = {
      {"ON", true, true, nullptr, ""},
      {"OFF", true, false, nullptr, ""},
      {R"({"value": true, "id": "b"})", true, true, "b", ""},
      {R"({"value": false})", true, false, nullptr, ""},
      {"on", false, false, nullptr, "ON, OFF"},
      {"1", false, false, nullptr, "ON, OFF"},
      {"", false, false, nullptr, "ON, OFF"},
      {R"({"value": 1})", false, false, nullptr, "not true or false"},
      {R"({})", false, false, nullptr, "value: missing"},
      {R"({"value": true, "bit": 2})", false, false, nullptr, "unknown field"},
      {R"({"value": true, "id": {}})", false, false, nullptr, "id: must be"},
  };
  const CommandTopic bit = TopicOf("set/do/3");
  // The rows below hold only for a bit topic, so the test stops if the flag is missing.
  ASSERT_TRUE(bit.bit);
  EXPECT_EQ(bit.index, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const Decoded d = DecodeCommand(bit, c.payload);
    ASSERT_EQ(d.command.has_value(), c.good) << d.error;
    if (c.good) {
      EXPECT_EQ(d.command->op, service::Op::kDO);
      // The wanted state of the bit is in `on`; the operation is kDO as for the whole byte.
      EXPECT_EQ(d.on, c.on);
      EXPECT_EQ(d.id, c.id);
    } else {
      EXPECT_NE(d.error.find(c.says), std::string::npos) << d.error;
    }
  }
}

// CheckResponseTopic returns nothing for a good topic and otherwise the reason. A topic is good at
// or below the device's own result topic, or below the given prefix; an empty prefix leaves only
// the first way.
TEST(CommandTopics, ResponseTopicsThatCanBeAnsweredOn) {
  const Topics t("lab1");
  struct Case {
    std::string topic;
    const char* prefix;
    bool good;
  };
  const std::string own = "tavix/lab1/result/";
  // The two long rows are filled with 'r' to exactly kResponseTopicMax and to one more: the limit
  // itself passes. A prefix matches whole levels and needs something after it: under "replies",
  // "replies/dashboard-7" passes, while "repliesx/a", "replies" and "replies/" do not.
  const Case cases[] = {
      {"tavix/lab1/result", "", true},
      {"tavix/lab1/result/dashboard-7", "", true},
      {"replies/dashboard-7", "replies", true},
      {"site/replies/a/b", "site/replies", true},
      {own + std::string(kResponseTopicMax - own.size(), 'r'), "", true},
      {own + std::string(kResponseTopicMax + 1 - own.size(), 'r'), "", false},
      // Another system's topics, with or without a prefix.
      {"replies/dashboard-7", "", false},
      {"zigbee2mqtt/livingroom_plug/set", "", false},
      {"homeassistant/switch/evil/do0/config", "replies", false},
      {"elsewhere/x", "replies", false},
      {"repliesx/a", "replies", false},
      {"replies", "replies", false},
      {"replies/", "replies", false},
      {"", "", false},
      {"tavix/lab1/result/+", "", false},
      {"replies/#", "replies", false},
      {"$SYS/broker", "", false},
      {"tavix/lab1/set/do", "", false},  // would be read as a command
      {"tavix/lab1/state/do", "", false},
      {"tavix/lab1/resultx", "", false},
      {"tavix/lab2/result", "", false},
      {own + "\xff", "", false},
      {own + "a\tb", "", false},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that the rows at the length limit do not flood the output.
    SCOPED_TRACE(c.topic.substr(0, 40) + " under " + c.prefix);
    EXPECT_EQ(!t.CheckResponseTopic(c.topic, c.prefix).has_value(), c.good);
  }
  EXPECT_NE(t.CheckResponseTopic(own + "a\tb", "")->find("a tab"),
            std::string::npos);
}

// Like the other checks, CheckResponsePrefix returns a reason or nothing. Anything under "tavix"
// is refused, even a device's result topic, because a reply there could land on a topic that a
// bridge reads as a command.
TEST(CommandTopics, ResponsePrefixesAreTopicLevelsOutsideTheDevices) {
  for (const char* good : {"replies", "site/replies", "r"}) {
    EXPECT_FALSE(CheckResponsePrefix(good).has_value()) << good;
  }
  for (const char* bad : {"", "replies/", "/replies", "re+", "re/#", "$SYS",
                          "tavix", "tavix/lab1/result", "a\tb", "a\xff"}) {
    EXPECT_TRUE(CheckResponsePrefix(bad).has_value()) << bad;
  }
  // Only the length is wrong here: 200 plain letters are too many.
  EXPECT_TRUE(CheckResponsePrefix(std::string(200, 'p')).has_value());
}

// An id of kIdMax characters comes back whole. One more refuses the entire command, and the id is
// then null, not cut short, since a shortened id would match no request.
TEST(CommandPayloads, AnIdIsBounded) {
  const std::string longest(kIdMax, 'i');
  const std::string over(kIdMax + 1, 'i');
  for (const char* topic : {"set/do", "set/do/1"}) {
    SCOPED_TRACE(topic);
    // set/do wants a number and set/do/1 a boolean. The value must be right for each topic, so
    // that the id alone decides.
    const std::string value = std::string(topic) == "set/do" ? "1" : "true";
    const Decoded good =
        DecodeCommand(TopicOf(topic),
                      R"({"value":)" + value + R"(,"id":")" + longest + "\"}");
    EXPECT_TRUE(good.command.has_value()) << good.error;
    EXPECT_EQ(good.id, longest);
    const Decoded bad = DecodeCommand(
        TopicOf(topic), R"({"value":)" + value + R"(,"id":")" + over + "\"}");
    EXPECT_FALSE(bad.command.has_value());
    EXPECT_TRUE(bad.id.is_null());
    EXPECT_NE(bad.error.find("longer than"), std::string::npos) << bad.error;
  }
  // RequestId keeps to the same limit as DecodeCommand.
  EXPECT_TRUE(RequestId(R"({"id":")" + over + "\"}").is_null());
}

// The value 300 is refused, yet the id survives, so the sender can match the error to its request.
TEST(CommandPayloads, TheIdOfARefusedCommandIsKept) {
  const Decoded d =
      DecodeCommand(TopicOf("set/do"), R"({"value":300,"id":"x"})");
  EXPECT_FALSE(d.command.has_value());
  EXPECT_EQ(d.id, "x");
  // Also when the topic is refused before the payload is read.
  EXPECT_EQ(RequestId(R"({"value":1,"id":3})"), 3);
  // A payload without a usable id gives null and does not throw: empty, a bare number, broken
  // JSON, an id of the wrong type, or no id at all.
  for (const char* none : {"", "5", "{", R"({"id":[1]})", R"({"value":1})"}) {
    EXPECT_TRUE(RequestId(none).is_null()) << none;
  }
}

}  // namespace
}  // namespace tavix::bridge
