// The panel's JSON requests read in-process: every operation reachable by
// its name, each field checked against the library's ranges, schedules
// good and bad.
#include "panel/api.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::panel {
namespace {

using nlohmann::json;
using service::Op;

// A request for `op` with every field it takes at its highest value.
json FullRequest(Op op) {
  const service::OpSpec& entry = service::SpecOf(op);
  json body = {{"op", entry.name}};
  for (int i = 0; i < entry.paramCount; ++i) {
    const service::ArgSpec& arg = service::SpecOf(entry.params[i].arg);
    // The highest value also proves that the upper end of each range is itself accepted.
    body[arg.field] = arg.boolean ? json(true) : json(arg.hi);
  }
  return body;
}

// Walks the operation table instead of a list written here, so an operation added to AllOps is
// tested without a change to this test. The expected fields and limits come from the same table;
// the literal numbers are checked in the next test.
TEST(PanelCommands, EveryOperationIsReachableByItsName) {
  for (Op op : service::AllOps()) {
    const service::OpSpec& entry = service::SpecOf(op);
    SCOPED_TRACE(entry.name);
    const json body = FullRequest(op);
    const service::Command c = ParseCommand(body);
    EXPECT_EQ(c.op, op);
    for (int i = 0; i < entry.paramCount; ++i) {
      const service::ArgSpec& arg = service::SpecOf(entry.params[i].arg);
      // A JSON true is stored in the command as the number 1.
      EXPECT_EQ(service::FieldOf(c, entry.params[i].arg),
                arg.boolean ? 1 : arg.hi)
          << arg.field;
    }
    // Each required field is needed, and no field of another op is taken.
    for (int i = 0; i < entry.paramCount; ++i) {
      // Only required fields are removed one at a time. Optional ones have defaults, so leaving
      // them out would not throw.
      if (!entry.params[i].required) continue;
      json without = body;
      without.erase(service::SpecOf(entry.params[i].arg).field);
      EXPECT_THROW(ParseCommand(without), BadRequest);
    }
    json extra = body;
    // An operation without parameters is given "channel", a real field that belongs to others. The
    // rest may take a channel themselves, so they get a name that is no field at all.
    extra[entry.paramCount == 0 ? "channel" : "bogus"] = 1;
    EXPECT_THROW(ParseCommand(extra), BadRequest);
  }
}

TEST(PanelCommands, FieldsTakeTheirDefaultsAndRanges) {
  struct Case {
    const char* body;
    Op op;
    std::int32_t channel, setting, flag, count, value, address;
  };
  // After the op, the columns are channel, setting, flag, count, value and address. Fields left
  // out come back as 0, except count, which comes back as 1; the second row shows that an explicit
  // count of 0 is kept and not replaced by that default.
  const Case good[] = {
      {R"({"op":"ad","channel":3})", Op::kAD, 3, 0, 0, 1, 0, 0},
      {R"({"op":"ad","channel":0,"setting":7,"flag":true,"count":0})", Op::kAD,
       0, 7, 1, 0, 0, 0},
      {R"({"op":"da","channel":1,"value":65535})", Op::kDA, 1, 0, 0, 1, 65535,
       0},
      {R"({"op":"da-load","channel":2,"setting":3,"value":5})", Op::kDAData, 2,
       3, 0, 1, 5, 0},
      {R"({"op":"do","value":255})", Op::kDO, 0, 0, 0, 1, 255, 0},
      {R"({"op":"eeprom-write","address":65535,"value":1})", Op::kEepWrite, 0,
       0, 0, 1, 1, 65535},
      {R"({"op":"rdo"})", Op::kRDO, 0, 0, 0, 1, 0, 0},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.body);
    const service::Command got = ParseCommand(json::parse(c.body));
    EXPECT_EQ(got.op, c.op);
    EXPECT_EQ(got.channel, c.channel);
    EXPECT_EQ(got.setting, c.setting);
    EXPECT_EQ(got.flag, c.flag);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.address, c.address);
  }

  struct Bad {
    const char* body;
    const char* says;
  };
  // Each text is a fragment the message must contain, not the whole message. The limits are tried
  // one step outside: 256 where 255 is the highest, 65536 where 65535 is, and -1 below 0. Numbers
  // of the wrong kind, such as 1.5 or "1", must be refused and not converted.
  const Bad bad[] = {
      {R"({})", "'op' is missing"},
      {R"({"op":5})", "'op' is missing"},
      {R"({"op":"DO","value":1})", "unknown op 'DO' (known: info, ad,"},
      {R"({"op":"do"})", "'value' is missing"},
      {R"({"op":"do","value":256})", "'value' must be from 0 to 255, not 256"},
      {R"({"op":"da","channel":0,"value":65536})", "from 0 to 65535"},
      {R"({"op":"da","channel":256,"value":1})", "'channel' must be from 0"},
      {R"({"op":"da","channel":-1,"value":1})", "not -1"},
      {R"({"op":"da","channel":1.5,"value":1})", "must be an integer"},
      {R"({"op":"da","channel":"1","value":1})", "must be an integer"},
      {R"({"op":"ad","channel":0,"flag":1})", "'flag' must be true or false"},
      {R"({"op":"ad","channel":0,"count":101})", "'count' must be from 0"},
      {R"({"op":"rdo","value":1})",
       "'value' is not a field of the rdo command (it takes op)"},
      {R"({"op":"rda","channel":0,"value":1})", "(it takes channel, op)"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.body);
    try {
      ParseCommand(json::parse(b.body));
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const BadRequest& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos)
          << e.what();
    }
  }
}

// ParseBody takes the raw text because a repeated key can no longer be seen in a parsed json
// value, where one of the two has already replaced the other.
TEST(PanelBodies, AnObjectWithEachKeyOnce) {
  struct Case {
    const char* body;
    const char* says;  // nullptr: taken
  };
  // The second row has "op" at two depths, which is allowed, while the fifth repeats a key inside
  // a nested object, so the check has to track keys for each object separately.
  const Case cases[] = {
      {R"({"op": "rdo"})", nullptr},
      {R"({"a": {"op": 1}, "op": "rdo"})", nullptr},  // one per object
      {R"([{"x": 1}, {"x": 2}])", "must be a JSON object"},
      {R"({"op": "rdo", "op": "do"})", "'op' appears twice"},
      {R"({"op": "do", "a": {"b": 1, "b": 2}})", "'b' appears twice"},
      {"{\"op\": 1", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.says == nullptr) {
      EXPECT_NO_THROW(ParseBody(c.body));
      continue;
    }
    try {
      ParseBody(c.body);
      ADD_FAILURE() << "taken";
    } catch (const BadRequest& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << e.what();
    }
  }
}

TEST(PanelSchedules, GoodSchedulesAndTheirDefaults) {
  // An empty object is a valid schedule: no analog channels, digital inputs read, and an interval
  // of zero.
  const service::Schedule none = ParseSchedule(json::object());
  EXPECT_TRUE(none.analog.empty());
  EXPECT_TRUE(none.digitalInputs);
  EXPECT_EQ(none.interval.count(), 0);

  // The first channel gives only its number and shows the defaults; the second sets every field to
  // something other than its default, so a field that was ignored would be noticed.
  const service::Schedule s = ParseSchedule(json::parse(R"({
      "analog": [{"channel": 2}, {"channel": 5, "setting": 1, "flag": true,
                  "count": 4, "range": 3}],
      "digital_inputs": false, "interval_ms": 2.5})"));
  ASSERT_EQ(s.analog.size(), 2u);
  EXPECT_EQ(s.analog[0].channel, 2);
  EXPECT_EQ(s.analog[0].count, 1);
  EXPECT_EQ(s.analog[0].range, 0);
  EXPECT_FALSE(s.analog[0].flag);
  EXPECT_EQ(s.analog[1].channel, 5);
  EXPECT_EQ(s.analog[1].setting, 1);
  EXPECT_TRUE(s.analog[1].flag);
  EXPECT_EQ(s.analog[1].count, 4);
  EXPECT_EQ(s.analog[1].range, 3);
  EXPECT_FALSE(s.digitalInputs);
  // The interval is given in milliseconds and held in microseconds, so the fraction in 2.5
  // survives as 2500.
  EXPECT_EQ(s.interval.count(), 2500);
  // What the panel answers with reads back as the same schedule.
  const service::Schedule again = ParseSchedule(ToJson(s));
  EXPECT_EQ(again.analog, s.analog);
  EXPECT_EQ(again.interval, s.interval);
  EXPECT_EQ(again.digitalInputs, s.digitalInputs);
}

TEST(PanelSchedules, BadSchedulesAreRefusedWithTheReason) {
  json tooMany = {{"analog", json::array()}};
  // 65 is one more than the limit. Each entry is valid by itself, so the length is what the
  // expected message names.
  for (int i = 0; i < 65; ++i) tooMany["analog"].push_back({{"channel", 0}});
  const std::pair<json, const char*> bad[] = {
      {json::parse(R"({"analog": {"channel": 0}})"), "'analog' must be a list"},
      {json::parse(R"({"analog": [3]})"), "must be an object"},
      {json::parse(R"({"analog": [{}]})"), "'channel' is missing"},
      {json::parse(R"({"analog": [{"channel": 0, "range": 4}]})"),
       "'range' must be from 0 to 3"},
      {json::parse(R"({"analog": [{"channel": 0, "gain": 2}]})"),
       "'gain' is not a field of an analog channel"},
      {json::parse(R"({"digital_inputs": 1})"), "must be true or false"},
      {json::parse(R"({"interval_ms": -1})"), "'interval_ms' must be"},
      {json::parse(R"({"interval_ms": 3600001})"), "'interval_ms' must be"},
      {json::parse(R"({"interval_ms": "5"})"), "'interval_ms' must be"},
      {json::parse(R"({"rate": 5})"), "'rate' is not a field of a schedule"},
      {tooMany, "at most 64 channels"},
  };
  for (const auto& [body, says] : bad) {
    // The text is cut to 80 characters because the 65-channel case would flood the trace.
    SCOPED_TRACE(body.dump().substr(0, 80));
    try {
      ParseSchedule(body);
      ADD_FAILURE() << "accepted";
    } catch (const BadRequest& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos)
          << e.what();
    }
  }
}

TEST(PanelState, TheModelAsJson) {
  service::DeviceModel m;
  // In a fresh model nothing has been observed and nothing has failed, so both must be null
  // instead of a made-up zero.
  json j = ToJson(m.Snapshot());
  EXPECT_TRUE(j["digital_outputs"]["read_back"].is_null());
  EXPECT_TRUE(j["last_failure"].is_null());
  service::Command c;
  c.op = Op::kDA;
  c.channel = 2;
  c.value = 40000;
  // One applied analog output command fills both read_back and commanded for its channel, as the
  // checks below show.
  m.Apply(c, 0, 1.5);
  m.Fail("do: the device refused it", service::Outcome::kRefused, 2.0);
  j = ToJson(m.Snapshot());
  // The outer parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(j["analog_outputs"]["2"]["read_back"],
            (json{{"value", 40000}, {"time", 1.5}}));
  EXPECT_EQ(j["analog_outputs"]["2"]["commanded"]["value"], 40000);
  EXPECT_EQ(j["last_failure"]["outcome"], "refused");
  // Apply and Fail each count as one change, which makes 2.
  EXPECT_EQ(j["seq"], 2);
}

}  // namespace
}  // namespace tavix::panel
