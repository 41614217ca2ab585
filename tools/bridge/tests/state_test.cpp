// The state topics made from the device model, and the table of retained
// messages that publishes each topic's latest.
#include "bridge/state.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "bridge/retained.h"

namespace tavix::bridge {

using mqtt::Message;

namespace {

using nlohmann::json;
using service::Change;

constexpr double kStart = 1700000000.0;

// Indexes messages by topic and checks two rules on the way: each is retained, and no topic comes
// twice. emplace keeps the first entry and returns false for a second, which is what reports the
// duplicate.
std::map<std::string, std::string> ByTopic(const std::vector<Message>& ms) {
  std::map<std::string, std::string> out;
  for (const Message& m : ms) {
    EXPECT_TRUE(m.retain) << m.topic;
    EXPECT_TRUE(out.emplace(m.topic, m.payload).second) << m.topic << " twice";
  }
  return out;
}

TEST(StateTopics, TheWholeStateAsTheDeviceReportedIt) {
  const Topics t("lab");
  service::DeviceState s;
  // 0xA5 is binary 10100101, so bits 0, 2, 5 and 7 are published as ON.
  s.digitalOutputs.readBack = {0xA5, 1.5};
  s.analogOutputs[2].readBack = {50476, 2.0};
  s.analogOutputs[2].commanded = {12345, 1.0};  // the device says otherwise
  s.analogOutputs[3].loaded = {7, 3.0};         // never read back: left out
  // The lowest and the highest of the 16 inputs, which shows an error in the loop's ends at either
  // side.
  s.digitalInputs = {0x8001, 4.0};
  s.eeprom[258] = {48879, 5.0};  // answered to its requester only
  const auto m = ByTopic(StateMessages(t, s, kStart));

  // Nothing was commanded for the outputs, so the key is there with null and not left out.
  EXPECT_EQ(
      json::parse(m.at("tavix/lab/state/do")),
      (json{{"value", 0xA5}, {"commanded", nullptr}, {"time", kStart + 1.5}}));
  for (int bit = 0; bit < kOutputBits; ++bit) {
    EXPECT_EQ(m.at("tavix/lab/state/do/" + std::to_string(bit)),
              ((0xA5 >> bit) & 1) ? "ON" : "OFF")
        << bit;
  }
  EXPECT_EQ(
      json::parse(m.at("tavix/lab/state/da/2")),
      (json{{"value", 50476}, {"commanded", 12345}, {"time", kStart + 2}}));
  EXPECT_EQ(m.count("tavix/lab/state/da/3"), 0u);
  for (int bit = 0; bit < kInputBits; ++bit) {
    EXPECT_EQ(m.at("tavix/lab/state/di/" + std::to_string(bit)),
              bit == 0 || bit == 15 ? "ON" : "OFF")
        << bit;
  }
  // The total is 1 + 8 + 1 + 16 = 26: the output word, its bits, channel 2 and the input bits. An
  // EEPROM topic, one for channel 3 or one for the whole input word would break it.
  EXPECT_EQ(m.size(), 1u + kOutputBits + 1u + kInputBits);

  // Before the device answered anything, nothing is published.
  EXPECT_TRUE(StateMessages(t, service::DeviceState{}, kStart).empty());
}

TEST(StateTopics, WhatEachChangePublishes) {
  const Topics t("lab");
  const service::Reported id{0x1234, 0.5};
  const service::Reported info{0x0101, 0.5};

  Change loaded;
  loaded.kind = Change::Kind::kAnalogOutput;
  loaded.index = 5;
  loaded.output.readBack = {100, 1};
  loaded.output.commanded = {100, 1};
  // The loaded value differs from the one read back, so the payload has to keep 200 apart from the
  // 100 at the output.
  loaded.output.loaded = {200, 2};
  ChangeMessages m = MessagesOf(t, loaded, id, info, kStart);
  ASSERT_EQ(m.state.size(), 1u);
  EXPECT_EQ(m.state[0].topic, "tavix/lab/state/da/5");
  EXPECT_EQ(json::parse(m.state[0].payload)["loaded"], 200);
  EXPECT_FALSE(m.event);

  Change word;
  word.kind = Change::Kind::kEeprom;
  word.index = 7;
  word.value = {9, 3};
  // An EEPROM word goes to neither a state topic nor the events, just as StateMessages leaves it
  // out of the snapshot.
  m = MessagesOf(t, word, id, info, kStart);
  EXPECT_TRUE(m.state.empty());
  EXPECT_FALSE(m.event);

  Change event;
  event.kind = Change::Kind::kEvent;
  event.event = {service::EventKind::kIdentityChanged, 6.25,
                 "another device answers"};
  m = MessagesOf(t, event, id, info, kStart);
  EXPECT_TRUE(m.state.empty());
  ASSERT_TRUE(m.event);
  EXPECT_EQ(m.event->topic, "tavix/lab/events");
  // A retained event would reach each later subscriber as if it had just happened.
  EXPECT_FALSE(m.event->retain);
  // The device id and info word come from the arguments, not from the change, so the caller must
  // pass the current ones.
  EXPECT_EQ(json::parse(m.event->payload),
            (json{{"event", "identity-changed"},
                  {"time", kStart + 6.25},
                  {"message", "another device answers"},
                  {"device_id", 0x1234},
                  {"info_word", 0x0101}}));

  // A failed command leaves every state topic as it was.
  for (Change::Kind kind : {Change::Kind::kFailure, Change::Kind::kIdentity,
                            Change::Kind::kCalibration}) {
    Change c;
    c.kind = kind;
    m = MessagesOf(t, c, id, info, kStart);
    EXPECT_TRUE(m.state.empty()) << service::ChangeName(kind);
    EXPECT_FALSE(m.event) << service::ChangeName(kind);
  }
}

// A retained message in which just the topic and payload vary, so the table tests can compare
// those two.
Message M(const std::string& topic, const std::string& payload) {
  return Message{topic, payload, 1, true, {}};
}

// Drains the table: what Take returns is no longer pending. 100 is far above what these tests
// store, so one call empties it.
std::vector<std::string> Sent(RetainedTable& table) {
  std::vector<std::string> out;
  for (const Message& m : table.Take(100))
    out.push_back(m.topic + "=" + m.payload);
  return out;
}

TEST(RetainedTable, EachTopicsLatestOnceAndAllAgainOnANewConnection) {
  RetainedTable table("status");
  table.Put(M("status", "offline"));
  table.Put(M("do", "1"), 5);
  table.Put(M("do", "2"), 7);
  // The number orders the writes of one topic: 6 comes after 7 was stored, so "old" is dropped.
  // The next line uses 6 again and is kept, because "da" has no newer entry.
  table.Put(M("do", "old"), 6);  // a snapshot older than change 7
  table.Put(M("da", "3"), 6);
  // The status goes last, so that who sees it online has the state.
  EXPECT_EQ(Sent(table),
            (std::vector<std::string>{"do=2", "da=3", "status=offline"}));
  EXPECT_FALSE(table.pending());

  // The newer number alone does not make a message pending; the payload has to differ from what
  // was sent.
  table.Put(M("do", "2"), 8);  // the same payload: nothing to send
  EXPECT_FALSE(table.pending());
  table.Put(M("status", "online"));
  table.Put(M("da", "4"), 9);
  // The status was put first, yet a Take of one yields "da": the status waits until the other
  // topics are out, even over several calls.
  const std::vector<Message> first = table.Take(1);  // what the window takes
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].payload, "4");
  // What did not fit into the first Take stays pending, and "da" is not sent twice.
  EXPECT_EQ(Sent(table), (std::vector<std::string>{"status=online"}));

  // Marks each stored topic as unsent, including those already taken, and the status still comes
  // last.
  table.SendAllAgain();
  const std::vector<std::string> again = Sent(table);
  ASSERT_EQ(again.size(), table.size());
  EXPECT_EQ(again.back(), "status=online");
}

TEST(RetainedTable, WhatAnotherClientWroteIsPutRight) {
  RetainedTable table("status");
  table.Put(M("do", "1"));
  // Takes the first send out of the way, so that whatever is pending below was caused by Correct.
  Sent(table);
  table.Correct("do", "1", true);  // the same as ours: nothing to do
  EXPECT_FALSE(table.pending());
  // Three foreign writes before the next Take add up to one resend, so a busy stranger cannot
  // multiply the bridge's own messages.
  for (int i = 0; i < 3; ++i) table.Correct("do", "forged", true);
  EXPECT_EQ(Sent(table), (std::vector<std::string>{"do=1"}));  // once
  // Where the bridge has nothing, a retained stranger is cleared once.
  table.Correct("da", "forged", false);  // not kept by the broker
  table.Correct("di", "", true);         // already cleared
  EXPECT_FALSE(table.pending());
  // The answer is an empty payload, which in MQTT removes the retained message from the broker.
  table.Correct("da", "forged", true);
  EXPECT_EQ(Sent(table), (std::vector<std::string>{"da="}));
  // If the clearing were stored, SendAllAgain would repeat it on each new connection.
  EXPECT_EQ(table.size(), 1u);  // the clearing is not kept
  table.SendAllAgain();
  EXPECT_EQ(Sent(table), (std::vector<std::string>{"do=1"}));
  // A clearing still pending gives way to the device's own state.
  table.Correct("da", "forged", true);
  // The pending clearing must be replaced, not sent as well: going out after the state, it would
  // erase the 5 just published.
  table.Put(M("da", "5"));
  EXPECT_EQ(Sent(table), (std::vector<std::string>{"da=5"}));
  EXPECT_EQ(table.size(), 2u);
}

TEST(StateTopics, TheTopicsTheBridgeAloneWrites) {
  const Topics t("lab", {"tank_high", "door_open"});
  // The numbers are the highest of each family: bit 7, channel 255, bit 15 and address 65535.
  for (const char* own :
       {"tavix/lab/status", "tavix/lab/info", "tavix/lab/state/do",
        "tavix/lab/state/do/7", "tavix/lab/state/da/255",
        "tavix/lab/state/di/15", "tavix/lab/state/eeprom/65535",
        "tavix/lab/state/alarm/tank_high", "tavix/lab/state/alarm/door_open"}) {
    EXPECT_TRUE(t.OwnsRetained(own)) << own;
  }
  // Beside the first index past each limit, this holds spellings the bridge does not write ("07",
  // "0x1"), names that merely begin like its own ("lab2", "statusx"), extra levels and alarms the
  // file lacks.
  for (const char* other :
       {"tavix/lab/state/do/8", "tavix/lab/state/do/07",
        "tavix/lab/state/do/0x1", "tavix/lab/state/da/256",
        "tavix/lab/state/di/16", "tavix/lab/state/eeprom/65536",
        "tavix/lab/state/x", "tavix/lab/state/do/1/x", "tavix/lab/set/do",
        "tavix/lab/ai/0", "tavix/lab/result", "tavix/lab2/state/do",
        "tavix/lab/statusx", "tavix/lab/state/alarm/tank_low",
        "tavix/lab/state/alarm/", "tavix/lab/state/alarm/tank_high/x"}) {
    EXPECT_FALSE(t.OwnsRetained(other)) << other;
  }
}

TEST(StateTopics, AcknowledgementTopicsNameTheFilesAlarms) {
  const Topics t("lab", {"tank_high"});
  // A topic can be foreign (not ours, no error), ours with an alarm, or ours with an error. An
  // empty name after "ack/" counts as ours and is an error.
  const struct {
    const char* topic;
    bool ours;
    const char* alarm;
    const char* error;
  } cases[] = {
      {"tavix/lab/ack/tank_high", true, "tank_high", ""},
      {"tavix/lab/ack/tank_low", true, "",
       "no such alarm: tank_low (the alarms are those of the channel file)"},
      {"tavix/lab/ack/", true, "", "no such alarm: "},
      {"tavix/lab2/ack/tank_high", false, "", ""},
      {"tavix/lab/set/do", false, "", ""},
  };
  for (const auto& c : cases) {
    const Topics::Ack a = t.ParseAck(c.topic);
    EXPECT_EQ(a.ours, c.ours) << c.topic;
    EXPECT_EQ(a.alarm, c.alarm) << c.topic;
    // rfind from position 0 tests for a prefix, so a row may give just the start of the error
    // text.
    EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << c.topic << ": " << a.error;
  }
  // With no alarms at all the hint changes, since there is no list to point to.
  EXPECT_EQ(Topics("lab").ParseAck("tavix/lab/ack/x").error,
            "no such alarm: x (the channel file has none)");
}

}  // namespace
}  // namespace tavix::bridge
