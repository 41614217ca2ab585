// The bridge's readings as the log from a broker reads them: each written
// by the bridge (its topic and payload) and read back by the log, in
// process, so that a change on one side without the other fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "bridge/payload.h"
#include "bridge/topics.h"
#include "logger/bridge_message.h"
#include "mqtt/bridge_wire.h"
#include "tavix.h"

namespace tavix {
namespace {

using bridge::Reading;
using logger::BridgeMessage;

// The two sides meet only at the topic and the dumped JSON text: a Reading goes through
// ReadingPayload to a string, and ReadBridgeMessage gets nothing else to work from.
TEST(BridgeLogWire, ReadingsWrittenByTheBridgeReadBackByTheLog) {
  struct Case {
    const char* what;
    Reading::Kind kind;
    int channel;
    int range;  // -1: none
    bridge::Reply reply;
    const char* column;
    // The code the log must find; empty where the reading failed and the log has an error word
    // instead.
    std::optional<double> code;
    const char* error;
  };
  // In the offline case the result is 0, which would pass for a code, but the text beside it makes
  // the reading an error with no code.
  const Case cases[] = {
      {"analog, with a range",
       Reading::Kind::kAnalog,
       2,
       3,
       {0xFFFF, "", ""},
       "ai2",
       0xFFFF,
       ""},
      {"analog, codes only",
       Reading::Kind::kAnalog,
       7,
       -1,
       {1234, "", ""},
       "ai7",
       1234,
       ""},
      {"digital inputs",
       Reading::Kind::kDigital,
       0,
       -1,
       {0x8001, "", ""},
       "di",
       0x8001,
       ""},
      {"no reply",
       Reading::Kind::kAnalog,
       1,
       0,
       {TAVIX_ERR_LINK, "", ""},
       "ai1",
       std::nullopt,
       "no-reply"},
      {"refused",
       Reading::Kind::kDigital,
       0,
       -1,
       {TAVIX_ERR_REFUSED, "", ""},
       "di",
       std::nullopt,
       "refused"},
      {"offline",
       Reading::Kind::kAnalog,
       0,
       1,
       {0, "the port is gone", ""},
       "ai0",
       std::nullopt,
       "offline"},
  };
  const bridge::Topics topics("lab-ttyUSB0");
  // Raised before use, so the first case carries 41 and no two cases share a number.
  std::uint64_t seq = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reading r;
    r.kind = c.kind;
    r.channel = c.channel;
    r.range = c.range;
    // An eighth of a second is exact in binary, so the time can be compared with EXPECT_EQ after
    // its trip through text.
    r.time = 1700000000.125;
    r.reply = c.reply;
    nlohmann::json payload = bridge::ReadingPayload(r, ++seq);
    // ReadingPayload is given only the reading and its sequence number, so the run is added here,
    // under the key that the log reads.
    payload[mqtt::wire::kRun] = "0123456789abcdef";
    const std::string topic = c.kind == Reading::Kind::kAnalog
                                  ? topics.AnalogInput(c.channel)
                                  : topics.DigitalInputs();

    const auto m = logger::ReadBridgeMessage(topic, payload.dump());
    ASSERT_TRUE(m.has_value()) << topic << " " << payload.dump();
    EXPECT_EQ(m->kind, BridgeMessage::Kind::kReading);
    EXPECT_EQ(m->device, "lab-ttyUSB0");
    EXPECT_EQ(m->column, c.column);
    EXPECT_EQ(m->seq, seq);
    EXPECT_EQ(m->time, r.time);
    EXPECT_EQ(m->run, "0123456789abcdef");
    EXPECT_EQ(m->code, c.code);
    EXPECT_EQ(m->error, c.error);
    // Range 0 is a real range, hence >= 0. Millivolts need both a code and a range: the no-reply
    // case has range 0 but no code, and the codes-only case has code 1234 but range -1, so neither
    // has any.
    if (c.code && c.range >= 0) {
      ASSERT_TRUE(m->millivolts.has_value());
      EXPECT_EQ(*m->millivolts, Tavix_ADV(c.range, c.reply.result));
    } else {
      EXPECT_FALSE(m->millivolts.has_value());
    }
  }
}

TEST(BridgeLogWire, StatusWrittenByTheBridgeReadBackByTheLog) {
  const bridge::Topics topics("bench");
  for (const char* payload : {mqtt::wire::kOnline, mqtt::wire::kOffline}) {
    const auto m = logger::ReadBridgeMessage(topics.Status(), payload);
    ASSERT_TRUE(m.has_value()) << payload;
    EXPECT_EQ(m->kind, BridgeMessage::Kind::kStatus);
    EXPECT_EQ(m->device, "bench");
    // The std::string makes this a comparison of the text, not of two pointers.
    EXPECT_EQ(m->online, std::string(payload) == mqtt::wire::kOnline);
  }
  // The bridge's other topics are none of the log's.
  for (const std::string& other :
       {topics.Result(), topics.Events(), topics.DigitalOutputsState()}) {
    EXPECT_FALSE(logger::ReadBridgeMessage(other, "{}").has_value()) << other;
  }
}

}  // namespace
}  // namespace tavix
