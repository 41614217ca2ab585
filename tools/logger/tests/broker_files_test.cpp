#include "broker_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "csv_writer.h"
#include "support.h"

namespace tavix::logger {
namespace {

using recording::WallClock;
using recording::test::Lines;
using recording::test::TempDir;

BridgeMessage Must(const std::string& topic, const std::string& payload) {
  const auto m = ReadBridgeMessage(topic, payload);
  EXPECT_TRUE(m.has_value()) << topic << " " << payload;
  return m.value_or(BridgeMessage{});
}

std::string Reading(const char* run, int seq, double time, int code) {
  return nlohmann::json{{"run", run},   {"seq", seq},
                        {"time", time}, {"code", code},
                        {"range", 1},   {"millivolts", code / 10.0}}
      .dump();
}

// The fourth field of each data row: the bridge's seq.
std::vector<std::string> Seqs(const std::vector<std::string>& lines) {
  std::vector<std::string> seqs;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string field = lines[i];
    for (int k = 0; k < 3; ++k) field = field.substr(field.find(',') + 1);
    seqs.push_back(field.substr(0, field.find(',')));
  }
  return seqs;
}

TEST(BrokerFiles, EachReadingOnceWithGapsAndRunsInTheDevicesFiles) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  s.metadata = {{"broker", "mqtt://127.0.0.1:1883"}};
  {
    BrokerFiles files(s);
    const auto now = WallClock::now();
    const double t = 1798207198;
    const std::string ai = "tavix/lab1/ai/0";
    const std::vector<BridgeMessage> arrivals = {
        Must(
            "tavix/lab1/info",
            R"({"name":"lab1","host":"h1","run":"a","dropped":0,"link":"up"})"),
        Must(ai, Reading("a", 1, t, 100)),
        Must(ai, Reading("a", 2, t + 0.1, 200)),
        Must(ai, Reading("a", 2, t + 0.1, 200)),  // again, after a reconnect
        Must(ai, Reading("a", 3, t + 0.2, 300)),
        Must(
            "tavix/lab1/info",
            R"({"name":"lab1","host":"h1","run":"a","dropped":2,"link":"up"})"),
        Must(ai, Reading("a", 6, t + 0.5, 600)),
        Must(ai, Reading("b", 1, t + 9, 111)),  // the bridge restarted
        Must("tavix/lab1/di",
             R"({"run":"b","seq":1,"time":1798207207,"value":165})"),
        Must(
            ai,
            R"({"run":"b","seq":2,"time":1798207207.1,"error":"no-reply","message":"x"})"),
    };
    for (const BridgeMessage& m : arrivals) files.Take(m, now, 1.0);
    files.Close();
    EXPECT_EQ(files.counts().received, 8u);
    EXPECT_EQ(files.counts().written, 7u);
    EXPECT_EQ(files.counts().duplicates, 1u);
    EXPECT_EQ(files.counts().gaps, 1u);
    EXPECT_EQ(files.counts().missing, 2u);
  }
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"lab1-ai0.csv", "lab1-ai0.csv.json",
                                      "lab1-di.csv", "lab1-di.csv.json"}));
  const auto lines = Lines(dir / "lab1-ai0.csv");
  EXPECT_EQ(lines[0],
            "utc_time [ISO 8601],monotonic [s],interval [s],seq [count],"
            "ai0 [mV],ai0_error [text]");
  EXPECT_EQ(Seqs(lines),
            (std::vector<std::string>{"1", "2", "3", "6", "1", "2"}));
  EXPECT_NE(lines[6].find(",,no-reply"), std::string::npos) << lines[6];
  EXPECT_EQ(Lines(dir / "lab1-di.csv")[0].substr(lines[0].find("seq")),
            "seq [count],di [bits],di_error [text]");

  std::ifstream in(dir / "lab1-ai0.csv.json");
  const auto side = nlohmann::json::parse(in);
  EXPECT_EQ(side["host"], "h1");
  EXPECT_EQ(side["name"], "lab1");
  EXPECT_EQ(side["broker"], "mqtt://127.0.0.1:1883");
  ASSERT_EQ(side["gaps"].size(), 1u);
  EXPECT_EQ(
      side["gaps"][0]["reason"],
      std::string(kCauseDropped) + ": 2 readings (seq 4..5) never arrived");
  ASSERT_EQ(side["events"].size(), 1u);
  EXPECT_EQ(side["events"][0]["kind"], kRunStartedEvent);
}

TEST(BrokerFiles, AHostLearnedAfterTheFileOpenedIsAnEvent) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  {
    BrokerFiles files(s);
    const auto now = WallClock::now();
    // Readings queued for the logger come before the retained info.
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 7, 1798207198, 1)), now, 1);
    files.Take(Must("tavix/lab1-x/ai/0", Reading("a", 7, 1798207198, 1)), now,
               1);
    files.Take(Must("tavix/lab1/info", R"({"host":"h1","run":"a"})"), now, 1);
    files.Take(Must("tavix/lab1/info", R"({"host":"h1","run":"a"})"), now, 1);
  }
  std::ifstream in(dir / "lab1-ai0.csv.json");
  const auto side = nlohmann::json::parse(in);
  EXPECT_EQ(side["host"], "");
  ASSERT_EQ(side["events"].size(), 1u);
  EXPECT_EQ(side["events"][0]["kind"], kHostEvent);
  EXPECT_EQ(side["events"][0]["detail"], "the bridge runs on h1");
  std::ifstream other(dir / "lab1-x-ai0.csv.json");
  EXPECT_EQ(nlohmann::json::parse(other)["events"].size(), 0u);
}

TEST(BridgeMessage, WhatIsNoBridgesMessageIsIgnored) {
  const std::pair<const char*, const char*> ignored[] = {
      {"other/lab1/ai/0", R"({"seq":1,"time":1,"code":1})"},
      {"tavix/lab1/ai/x", R"({"seq":1,"time":1,"code":1})"},
      {"tavix/lab1/ai/1234567", R"({"seq":1,"time":1,"code":1})"},
      {"tavix/lab1/set/do", R"({"value":1})"},
      {"tavix//ai/0", R"({"seq":1,"time":1,"code":1})"},
      {"tavix/lab1/ai/0", "not json"},
      {"tavix/lab1/ai/0", R"({"seq":-1,"time":1,"code":1})"},
      {"tavix/lab1/ai/0", R"({"seq":0,"time":1,"code":1})"},
      {"tavix/lab1/ai/0", R"({"seq":1.5,"time":1,"code":1})"},
      {"tavix/lab1/ai/0", R"({"seq":1,"code":1})"},
      {"tavix/lab1/ai/0", R"({"seq":1,"time":1})"},
      {"tavix/lab1/ai/0", "[1,2]"},
      {"tavix/lab1/status", "maybe"},
  };
  for (const auto& [topic, payload] : ignored) {
    EXPECT_FALSE(ReadBridgeMessage(topic, payload).has_value())
        << topic << " " << payload;
  }
  EXPECT_FALSE(
      ReadBridgeMessage("tavix/lab1/info",
                        std::string(kBridgeMessageMaxBytes + 1, ' ') + "{}")
          .has_value());
  const auto off = ReadBridgeMessage("tavix/lab1/status", "offline");
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->online);
  const auto lost = ReadBridgeMessage("tavix/lab1/info", R"({"link":"lost"})");
  ASSERT_TRUE(lost.has_value());
  EXPECT_FALSE(lost->linkUp);
}

}  // namespace
}  // namespace tavix::logger
