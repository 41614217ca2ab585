// The live stream's events: their text is the JSON the page reads, and
// pages following one device at the same place share one event.
#include "panel/stream.h"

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
  const std::string text = EventText(b, R"({"link":"up"})", 2);
  EXPECT_EQ(text.rfind("id: 12\n", 0), 0u);
  const json j = DataOf(text);
  EXPECT_EQ(j["device"], 2);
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
  const json j = DataOf(EventText(b, "{}", 0));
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
  StreamEvents events(h, 0, [&built] {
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

// Readers from far behind, on a layout of one channel and of every
// channel, with readings or without: each page holds at most the values
// the bound allows, the pages follow on without a gap, and what is kept
// for sharing stays within its bytes however large its events.
TEST(StreamEvents, ACatchUpReadIsBoundedWhateverTheLayout) {
  const std::uint64_t samples = 6000;
  for (const std::size_t channels : {std::size_t{1}, std::size_t{256}}) {
    SCOPED_TRACE(channels);
    service::History h(service::HistoryLimits{8192, 0.1, 100});
    h.Reset(channels);
    const std::vector<std::int32_t> codes(channels, 65535);
    for (std::uint64_t i = 0; i < samples; ++i) {
      h.Add(SampleOf(1e9 + 1.0 / 3.0 + static_cast<double>(i), codes, 65535));
    }
    for (const std::size_t readingBytes :
         {std::size_t{0}, std::size_t{1} << 19}) {
      SCOPED_TRACE(readingBytes);
      StreamEvents::Values values = nullptr;
      if (readingBytes > 0) {
        values = [readingBytes](const service::Block&) {
          return "\"values\":\"" + std::string(readingBytes, 'v') + "\"";
        };
      }
      StreamEvents events(
          h, 0, [] { return std::string("{}"); }, values);
      const std::size_t perSample = 2 + channels * (values ? 2 : 1);
      const std::size_t page =
          std::min(bounds::kSamplesPerEvent, bounds::kEventValues / perSample);
      std::uint64_t at = 0;
      while (at < samples) {
        const auto e = events.Next(at, bounds::kSamplesPerEvent, 0ms);
        ASSERT_EQ(e->first, at);
        ASSERT_EQ(e->samples, std::min<std::uint64_t>(page, samples - at));
        // A time and its comma take at most 25 characters, a code 7.
        EXPECT_LE(e->text.size(),
                  256 + readingBytes + e->samples * (25 + 7 * (channels + 1)));
        EXPECT_LE(events.keptBytes(), bounds::kKeptEventBytes);
        at = e->next;
      }
      EXPECT_GT(events.keptBytes(), 0u);
    }
  }
}

TEST(StreamEvents, ABlockWithSamplesMissedIsNotShared) {
  service::HistoryLimits small;
  small.recentSamples = 4;
  service::History h(small);
  h.Reset(1);
  for (int i = 0; i < 10; ++i) h.Add(SampleOf(i, {i}, 0));
  StreamEvents events(h, 0, [] { return std::string("{}"); });
  const auto far = events.Next(0, 100, 0ms);
  EXPECT_EQ(DataOf(far->text)["missed"], 6);
  EXPECT_NE(events.Next(0, 100, 0ms), far);
}

TEST(StreamPositions, ReadAsWrittenAndNothingElse) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"0:3430,2:118", true},
      {"1", true},
      {"0,2:5", true},
      {"2:18446744073709551615", true},
      {"", false},
      {"3:1", false},
      {"0:1,0:2", false},
      {"0:", false},
      {"0:1,", false},
      {",0:1", false},
      {"0:-1", false},
      {"+0:1", false},
      {"0:1 ", false},
      {"0;1", false},
      {"2:18446744073709551616", false},
      {"a:1", false},
  };
  for (const auto& c : cases) {
    const auto p = ParsePositions(c.text, 3);
    EXPECT_EQ(p.has_value(), c.valid) << c.text;
    if (p) {
      EXPECT_EQ(PositionsText(*p), c.text);
    }
  }
}

// Two devices on one stream: each event names its device, and its id every
// device's position, counting the devices before it in the frame only.
TEST(DevicesStream, EachEventsIdNamesEveryDevicesPosition) {
  service::History a;
  service::History b;
  a.Reset(1);
  b.Reset(1);
  for (int i = 0; i < 5; ++i) a.Add(SampleOf(i, {i}, 0));
  for (int i = 0; i < 3; ++i) b.Add(SampleOf(i, {i}, 0));
  StreamEvents ea(a, 0, [] { return std::string("{}"); });
  StreamEvents eb(b, 1, [] { return std::string("{}"); });
  const std::vector<StreamEvents*> events = {&ea, &eb};
  DevicesStream s(events, *ParsePositions("0:2,1", 2));  // 1: from now on
  const auto t0 = DevicesStream::Clock::now();

  // Events split at their blank lines: id line, then the device's data.
  auto eventsOf = [](const std::string& frame) {
    std::vector<std::pair<std::string, json>> out;
    for (std::size_t at = 0; at < frame.size();) {
      const std::size_t end = frame.find("\n\n", at) + 2;
      const std::string e = frame.substr(at, end - at);
      out.emplace_back(e.substr(4, e.find('\n') - 4), DataOf(e));
      at = end;
    }
    return out;
  };
  auto first = eventsOf(s.Frame(100, t0));
  ASSERT_EQ(first.size(), 2u);  // the first frame tells every device's status
  EXPECT_EQ(first[0].first, "0:5,1:3");
  EXPECT_EQ(first[0].second["device"], 0);
  EXPECT_EQ(first[0].second["t"].size(), 3u);
  EXPECT_EQ(first[1].first, "0:5,1:3");
  EXPECT_EQ(first[1].second["device"], 1);
  EXPECT_EQ(first[1].second["t"].size(), 0u);

  // Quiet devices: nothing until kQuiet has passed, then a status each.
  EXPECT_EQ(s.Frame(100, t0 + DevicesStream::kQuiet / 2), "");
  b.Add(SampleOf(9, {9}, 0));
  auto one = eventsOf(s.Frame(100, t0 + DevicesStream::kQuiet / 2));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, "0:5,1:4");
  EXPECT_EQ(one[0].second["device"], 1);
  EXPECT_EQ(eventsOf(s.Frame(100, t0 + 2 * DevicesStream::kQuiet)).size(), 2u);

  // A page resuming from an id gets what followed it, joining the events
  // already built (device 1's one sample from 3 on), then the rest.
  a.Add(SampleOf(10, {10}, 0));
  b.Add(SampleOf(10, {10}, 0));
  DevicesStream again(events, *ParsePositions("0:5,1:3", 2));
  auto resumed = eventsOf(again.Frame(100, t0));
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[0].second["first"], 5);
  EXPECT_EQ(resumed[1].second["first"], 3);
  EXPECT_EQ(resumed[1].second["t"].size(), 1u);
  EXPECT_EQ(resumed[1].first, "0:6,1:4");
  auto rest = eventsOf(again.Frame(100, t0));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].first, "0:6,1:5");
}

}  // namespace
}  // namespace tavix::panel
