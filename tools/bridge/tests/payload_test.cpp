// What the bridge publishes: readings, results, discovery.
#include "bridge/payload.h"

#include <gtest/gtest.h>

#include "tavix.h"

namespace tavix::bridge {
namespace {

using nlohmann::json;

// One Reading serves the whole analog part, so each step starts from what the last one left: the
// failure cases below run with channel 2 and range -1.
TEST(Payloads, ReadingsGoodAndFailed) {
  Reading r;
  r.kind = Reading::Kind::kAnalog;
  r.channel = 2;
  r.range = 3;
  r.time = 1700000000.25;
  r.reply.result = 0xFFFF;
  EXPECT_EQ(ReadingPayload(r, 7), (json{{"time", 1700000000.25},
                                        {"seq", 7},
                                        {"code", 0xFFFF},
                                        {"range", 3},
                                        {"millivolts", Tavix_ADV(3, 0xFFFF)}}));
  // Without a range a code cannot be turned into a voltage, so the payload leaves the key out and
  // does not publish a 0 that would look measured.
  r.range = -1;
  EXPECT_FALSE(ReadingPayload(r, 1).contains("millivolts"));

  struct Case {
    Reply reply;
    const char* error;
    const char* says;
  };
  // The first two cases fail by their result. The third has result 0, which alone is a good code,
  // so its text must be what turns the reading into a failure.
  const Case failures[] = {
      {{TAVIX_ERR_LINK, "", ""}, "no-reply", "analog input 2"},
      {{TAVIX_ERR_REFUSED, "", ""}, "refused", "refused"},
      {{0, "the port is gone", ""}, "offline", "the port is gone"},
  };
  for (const Case& c : failures) {
    r.reply = c.reply;
    const json j = ReadingPayload(r, 9);
    EXPECT_EQ(j["error"], c.error);
    EXPECT_NE(j["message"].get<std::string>().find(c.says), std::string::npos)
        << j;
    EXPECT_EQ(j["seq"], 9);
    // A failed reading must not carry a code, or a subscriber could plot the error number as a
    // measurement.
    EXPECT_FALSE(j.contains("code"));
  }

  Reading d;
  d.kind = Reading::Kind::kDigital;
  d.reply.result = 0xA5;
  EXPECT_EQ(ReadingPayload(d, 1)["value"], 0xA5);
  // The same field holds either the word or an error, so the payload has to tell them apart before
  // it writes "value".
  d.reply.result = TAVIX_ERR_REFUSED;
  EXPECT_EQ(ReadingPayload(d, 1)["error"], "refused");
}

TEST(Payloads, ResultsEchoTheRequest) {
  service::Command c;
  c.op = service::Op::kDAData;
  c.channel = 4;
  c.value = 1000;
  EXPECT_EQ(ResultPayload("set/da/4", "r1", c, Reply{0, "", ""}),
            (json{{"command", "set/da/4"},
                  {"id", "r1"},
                  {"ok", true},
                  {"channel", 4},
                  {"value", 1000},
                  {"mode", "load"}}));
  // A null id becomes JSON null, and the result then has no "id" key at all.
  const json refused =
      ResultPayload("set/da/4", nullptr, c, Reply{TAVIX_ERR_REFUSED, "", ""});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "refused");
  EXPECT_FALSE(refused.contains("id"));
  EXPECT_NE(refused["message"].get<std::string>().find("load on channel 4"),
            std::string::npos);
  // A read answers with what it read.
  service::Command read;
  read.op = service::Op::kRDA;
  read.channel = 2;
  // The value comes from the reply, as the command's own value was never set; a read also gets no
  // "mode".
  EXPECT_EQ(ResultPayload("get/rda/2", nullptr, read, Reply{50476, "", ""}),
            (json{{"command", "get/rda/2"},
                  {"ok", true},
                  {"channel", 2},
                  {"value", 50476}}));
  read.op = service::Op::kInfo;
  // The command still has channel 2 from the read above, yet the expected object has no "channel":
  // the operation decides which keys appear.
  EXPECT_EQ(ResultPayload("get/info", "i", read, Reply{0, "", "", 4660, 256}),
            (json{{"command", "get/info"},
                  {"id", "i"},
                  {"ok", true},
                  {"device_id", 4660},
                  {"info_word", 256}}));
  // The id returns with its JSON type, here the number 5, so a requester can match it as sent.
  EXPECT_EQ(RejectPayload("set/do", 5, "value: bad"),
            (json{{"command", "set/do"},
                  {"id", 5},
                  {"ok", false},
                  {"error", "bad-command"},
                  {"message", "value: bad"}}));
}

}  // namespace
}  // namespace tavix::bridge
