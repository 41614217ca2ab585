// The live stream's events: their text is the JSON the page reads, and
// pages following one device at the same place share one event.
#include "stream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavix::panel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json DataOf(const std::string& text) {
  const std::string head = "\nevent: samples\ndata: ";
  const auto at = text.find(head);
  EXPECT_EQ(text.rfind("id: ", 0), 0u);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  return json::parse(text.substr(at + head.size()));
}

service::Sample SampleOf(double time, std::vector<std::int32_t> analog,
                         std::int32_t digital) {
  service::Sample s;
  s.time = time;
  s.analog = std::move(analog);
  s.digital = digital;
  return s;
}

TEST(StreamEvent, CarriesTheBlockByColumn) {
  service::Block b;
  b.epoch = 3;
  b.missed = 7;
  b.next = 12;
  b.samples = {SampleOf(0.1, {0, 65535}, 0x1234),
               SampleOf(1.0 / 3.0, {-1, -2}, service::kNotSampled)};
  b.samples[0].seq = 10;
  b.samples[1].seq = 11;
  const std::string text = EventText(b, R"({"link":"up"})");
  EXPECT_EQ(text.rfind("id: 12\n", 0), 0u);
  const json j = DataOf(text);
  EXPECT_EQ(j["epoch"], 3);
  EXPECT_EQ(j["first"], 10);
  EXPECT_EQ(j["next"], 12);
  EXPECT_EQ(j["missed"], 7);
  EXPECT_EQ(j["t"], json({0.1, 1.0 / 3.0}));  // times round-trip exactly
  EXPECT_EQ(j["analog"], json({{0, -1}, {65535, -2}}));
  EXPECT_EQ(j["digital"], json({0x1234, nullptr}));
  EXPECT_EQ(j["status"]["link"], "up");
}

TEST(StreamEvent, AnEmptyBlockStartsWhereItEnds) {
  service::Block b;
  b.next = 5;
  const json j = DataOf(EventText(b, "{}"));
  EXPECT_EQ(j["first"], 5);
  EXPECT_EQ(j["t"], json::array());
  EXPECT_EQ(j["analog"], json::array());
  EXPECT_EQ(j["digital"], json::array());
}

TEST(StreamEvents, PagesAtOnePlaceShareOneEventAndLateOnesCatchUp) {
  service::History h;
  h.Reset(1);
  for (int i = 0; i < 10; ++i) h.Add(SampleOf(i, {i}, 0));
  int built = 0;
  StreamEvents events(h, [&built] {
    ++built;
    return std::string("{}");
  });
  const auto a = events.Next(4, 100, 0ms);
  EXPECT_EQ(a->first, 4u);
  EXPECT_EQ(a->next, 10u);
  EXPECT_EQ(events.Next(4, 100, 0ms), a);  // the same event, not a copy
  EXPECT_EQ(built, 1);

  // A page behind it is read up to it, then shares it.
  const auto behind = events.Next(1, 100, 0ms);
  EXPECT_EQ(behind->first, 1u);
  EXPECT_EQ(behind->next, 4u);
  EXPECT_EQ(events.Next(behind->next, 100, 0ms), a);

  // A page inside an event goes on alone; the page bound holds.
  const auto inside = events.Next(6, 2, 0ms);
  EXPECT_EQ(inside->first, 6u);
  EXPECT_EQ(inside->next, 8u);

  // A new layout: nothing of the old one is shared.
  h.Reset(1);
  h.Add(SampleOf(20, {1}, 0));
  const auto fresh = events.Next(10, 100, 0ms);
  EXPECT_EQ(fresh->epoch, h.epoch());
  EXPECT_EQ(fresh->next, 11u);
  EXPECT_NE(events.Next(4, 100, 0ms)->epoch, a->epoch);
}

TEST(StreamEvents, ABlockWithSamplesMissedIsNotShared) {
  service::HistoryLimits small;
  small.recentSamples = 4;
  service::History h(small);
  h.Reset(1);
  for (int i = 0; i < 10; ++i) h.Add(SampleOf(i, {i}, 0));
  StreamEvents events(h, [] { return std::string("{}"); });
  const auto far = events.Next(0, 100, 0ms);
  EXPECT_EQ(DataOf(far->text)["missed"], 6);
  EXPECT_NE(events.Next(0, 100, 0ms), far);
}

}  // namespace
}  // namespace tavix::panel
