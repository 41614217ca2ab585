/*
 * Turns hand-made service samples into log rows and checks columns, units, errors, times and gaps.
 * The channels fix the columns, and each row's values follow the same order. SampleRows remembers
 * the last row it converted, so intervals and gaps depend on the order of calls: GapBefore is
 * asked about a sample before ToRow takes it.
 */
#include "recording/sample_rows.h"

#include <gtest/gtest.h>

#include "tavix.h"

namespace tavix::recording {
namespace {

service::Sample At(std::uint64_t seq, double time,
                   std::vector<std::int32_t> analog, std::int32_t digital) {
  service::Sample s;
  s.seq = seq;
  s.time = time;
  s.analog = std::move(analog);
  s.digital = digital;
  return s;
}

// The last member decides the unit: channel 0 has it set and is converted to mV, channel 5 has
// none and keeps its raw codes.
Channels TwoAndDigital() {
  Channels c;
  c.analog = {{0, 0, false, 1, 1}, {5, 0, false, 1, std::nullopt}};
  c.digitalInputs = true;
  return c;
}

TEST(SampleRows, ColumnsNameTheirUnits) {
  const auto columns = ColumnsOf(TwoAndDigital());
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "ai0");
  EXPECT_EQ(columns[0].unit, "mV");
  EXPECT_EQ(columns[1].name, "ai5");
  EXPECT_EQ(columns[1].unit, "code");
  EXPECT_EQ(columns[2].name, "di");
  EXPECT_EQ(columns[2].unit, "bits");
}

TEST(SampleRows, ValuesInTheirUnitsFailuresEmptyTimesOnTheLoggersClock) {
  Jitter jitter(0.1);
  const auto wall = WallClock::time_point(std::chrono::seconds(1798207200));
  // The pair places the service's time 0: at `wall` in UTC and at 0.25 on the log's monotonic
  // clock. A sample at 1.0 is therefore at 1.25 there and one second after `wall`.
  SampleRows rows(TwoAndDigital(), {wall, 0.25}, &jitter);
  const Row first = rows.ToRow(At(7, 1.0, {40000, -1}, 0xA5));
  EXPECT_EQ(first.seq, 7u);
  EXPECT_DOUBLE_EQ(first.monotonic, 1.25);
  EXPECT_EQ(first.utc, wall + std::chrono::seconds(1));
  EXPECT_FALSE(first.interval.has_value());
  ASSERT_EQ(first.values.size(), 3u);
  EXPECT_DOUBLE_EQ(*first.values[0].number, Tavix_ADV(1, 40000));
  EXPECT_FALSE(first.values[1].number.has_value());
  // Negative codes are failures, not readings: -1 becomes no-reply and -2 refused, for the digital
  // word as well. The value stays empty, so a failure cannot pass for a measurement.
  EXPECT_EQ(first.values[1].error, "no-reply");
  EXPECT_EQ(*first.values[2].number, 0xA5);

  const Row second = rows.ToRow(At(8, 1.1, {-2, 123}, -2));
  EXPECT_NEAR(*second.interval, 0.1, 1e-12);
  EXPECT_EQ(second.values[0].error, "refused");
  EXPECT_EQ(*second.values[1].number, 123);
  EXPECT_EQ(second.values[2].error, "refused");
  // Two rows make one interval; the first row has nothing before it.
  EXPECT_EQ(jitter.Summary().intervals, 1u);
}

TEST(SampleRows, NamedDigitalInputsHaveAColumnEachAfterTheWord) {
  Channels c = TwoAndDigital();
  for (const auto& [name, bit] : std::vector<std::pair<std::string, int>>{
           {"door", 0}, {"spare", 1}, {"pump_on", 7}}) {
    host::DigitalLine l;
    l.name = name;
    l.bit = bit;
    c.digitalLines.push_back(l);
  }
  const auto columns = ColumnsOf(c);
  ASSERT_EQ(columns.size(), 6u);
  const std::vector<std::string> names = {columns[3].name, columns[4].name,
                                          columns[5].name};
  EXPECT_EQ(names, (std::vector<std::string>{"door", "spare", "pump_on"}));
  EXPECT_EQ(columns[3].unit, "0/1");
  EXPECT_FALSE(columns[3].hasError);  // di_error says a failed word

  SampleRows rows(c, {WallClock::time_point{}, 0}, nullptr);
  struct Case {
    std::int32_t word;
    std::vector<std::optional<double>> lines;
  };
  const Case cases[] = {
      {0x81, {1, 0, 1}},
      {0x02, {0, 1, 0}},
      {-1, {std::nullopt, std::nullopt, std::nullopt}},
  };
  std::uint64_t seq = 0;
  for (const Case& k : cases) {
    const Row r = rows.ToRow(At(seq++, 1.0, {1, 2}, k.word));
    ASSERT_EQ(r.values.size(), 6u);
    for (std::size_t i = 0; i < k.lines.size(); ++i) {
      // The named lines start at index 3, after ai0, ai5 and the word. Their error stays empty
      // even for a failed word.
      EXPECT_EQ(r.values[3 + i].number, k.lines[i]) << k.word << " " << i;
      EXPECT_EQ(r.values[3 + i].error, "");
    }
  }
  // Without the digital inputs read, named lines make no column.
  c.digitalInputs = false;
  EXPECT_EQ(ColumnsOf(c).size(), 2u);
}

TEST(SampleRows, GapsSpanFromTheLastRowOrTheStartAndLeaveTheJitterAlone) {
  Jitter jitter(0.1);
  SampleRows rows(TwoAndDigital(), {WallClock::time_point{}, 0}, &jitter);
  const service::Sample before = At(0, 1.0, {1, 2}, 3);
  const service::Sample after = At(1, 4.5, {1, 2}, 3);
  // A device gone before the first row: the gap runs from the run's start.
  EXPECT_DOUBLE_EQ(rows.OpenGap(0.5, "x").startMonotonic, 0.0);
  EXPECT_FALSE(rows.GapBefore(before, 3, ""));  // missed before the run
  const auto fromStart = rows.GapBefore(before, 0, "disconnected: gone");
  ASSERT_TRUE(fromStart);
  EXPECT_DOUBLE_EQ(fromStart->startMonotonic, 0.0);
  EXPECT_DOUBLE_EQ(fromStart->endMonotonic, 1.0);
  rows.ToRow(before);
  // 3.5 s without a row is no gap by itself: it takes missed sweeps or a reason. Asking changes
  // nothing about the last row, so the next call still starts at 1.0.
  EXPECT_FALSE(rows.GapBefore(after, 0, ""));
  const auto gap = rows.GapBefore(after, 0, "disconnected: gone");
  ASSERT_TRUE(gap);
  EXPECT_DOUBLE_EQ(gap->startMonotonic, 1.0);
  EXPECT_DOUBLE_EQ(gap->endMonotonic, 4.5);
  EXPECT_EQ(gap->reason, "disconnected: gone");
  // The row keeps its true distance from the last one, 4.5 - 1.0, though the gap keeps it out of
  // the jitter.
  EXPECT_DOUBLE_EQ(*rows.ToRow(after).interval, 3.5);
  EXPECT_EQ(jitter.Summary().intervals, 0u);  // not a sampling interval

  // Sample 9 after sample 1 leaves out 2 to 8, which are the 7 sweeps.
  const auto missed = rows.GapBefore(At(9, 5.0, {1, 2}, 3), 7, "");
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->reason, "missed: 7 sweeps were no longer kept");
  // Sample 9 was never made a row, so the last row is still the one at 4.5.
  EXPECT_DOUBLE_EQ(rows.OpenGap(6.0, "x").startMonotonic, 4.5);
}

// An input of a channel file that averages: its mean, min and max columns
// in its unit, from its conversions one after another in the sweep.
TEST(SampleRows, AnAveragedInputGivesMeanMinAndMax) {
  Channels c;
  host::InputChannel level;
  level.name = "level";
  level.unit = "%";
  level.scale.gain = 0.01;
  level.analog = {1, 0, false, 1, 1};
  // Takes three codes of each sweep, where `plain` takes one: a sample then holds four codes for
  // two inputs.
  level.average = 3;
  host::InputChannel plain = level;
  plain.name = "plain";
  plain.average = 1;
  c.inputs = {level, plain};
  c.analog = {level.analog, plain.analog};
  c.named = true;
  const auto columns = ColumnsOf(c);
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[1].name, "level_min");
  EXPECT_EQ(columns[2].name, "level_max");
  EXPECT_EQ(columns[2].unit, "%");
  EXPECT_FALSE(columns[2].hasError);  // the mean's error column says it
  EXPECT_EQ(columns[3].name, "plain");

  SampleRows rows(c, {WallClock::time_point{}, 0}, nullptr);
  const Row r = rows.ToRow(At(0, 1.0, {1000, 3000, 2000, 500}, 0));
  ASSERT_EQ(r.values.size(), 4u);
  // The mean of 1000, 3000 and 2000 is 2000. Min and max are each a single converted code, so they
  // are compared more strictly than the mean.
  EXPECT_NEAR(*r.values[0].number, 0.01 * Tavix_ADV(1, 2000), 1e-9);
  EXPECT_DOUBLE_EQ(*r.values[1].number, 0.01 * Tavix_ADV(1, 1000));
  EXPECT_DOUBLE_EQ(*r.values[2].number, 0.01 * Tavix_ADV(1, 3000));
  EXPECT_DOUBLE_EQ(*r.values[3].number, 0.01 * Tavix_ADV(1, 500));
  // One failed conversion out of three empties mean, min and max rather than averaging the other
  // two. The fourth code still belongs to `plain`, which is unaffected.
  const Row failed = rows.ToRow(At(1, 1.1, {1000, -2, 2000, 500}, 0));
  EXPECT_EQ(failed.values[0].error, "refused");
  EXPECT_FALSE(failed.values[1].number || failed.values[2].number);
  EXPECT_TRUE(failed.values[3].number.has_value());
}

}  // namespace
}  // namespace tavix::recording
