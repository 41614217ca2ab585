// The channel file's checks and the one conversion: good files give the
// records and numbers they describe, every kind of bad file is refused with
// the file, the place and why.
#include "host/channels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "host/exit_codes.h"
#include "tavix.h"

namespace tavix::host {
namespace {

// Gives back the message of the Error that ParseChannels throws for a bad text. An accepted text
// yields "(taken)", which begins like none of the expected messages, so the caller's comparison
// fails and shows it. Other exception types are not caught here and fail the test themselves.
std::string Refusal(const std::string& text) {
  try {
    ParseChannels(text, "test.json");
  } catch (const Error& e) {
    EXPECT_EQ(e.exitCode, kExitUsage);
    return e.message;
  }
  return "(taken)";
}

// Many rows sit one step past an allowed end: channel 256, range 4, bit 8, or a table of one point
// where two are needed.
TEST(ChannelFileTest, BadFilesAreRefusedWithThePlaceAndWhy) {
  // Names are compared across lists: an output may not repeat an input's name, nor an alarm that
  // of its own input. The safe value of a scaled output is in its unit, so -1 with gain 0.01 means
  // code -100 and is refused. Without a scale it is the code itself, so 1.5 and 65536 are refused.
  const struct {
    // 18446744073709551615 is the largest unsigned 64-bit value. Squeezed into a signed type it
    // would become -1, and the message would name a number that the file does not contain. 1e400
    // and 1e999 are past the end of a double, near 1.8e308.
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"inputs": [{"name": "a", "channel": 0, "range": 0, "colour": 1}]})",
       "test.json: inputs[0].colour: unknown field"},
      {R"({"input": []})", "test.json: input: unknown field"},
      {R"({"inputs": [{"name": "a", "channel": 0, "range": 4}]})",
       "test.json: inputs[0].range: value: 4 is out of range 0..3"},
      {R"({"inputs": [{"name": "a", "channel": 0, "range": -1}]})",
       "test.json: inputs[0].range: value: -1 is out of range 0..3"},
      {R"({"inputs": [{"name": "a", "channel": 256, "range": 0}]})",
       "test.json: inputs[0].channel: value: 256 is out of range 0..255"},
      {R"({"outputs": [{"name": "a", "channel": 18446744073709551615}]})",
       "test.json: outputs[0].channel: value: 18446744073709551615 is out of "
       "range 0..255"},
      {R"({"inputs": [{"name": "a", "channel": 0, "range": 0}],
           "outputs": [{"name": "a", "channel": 1}]})",
       "test.json: outputs[0].name: 'a' is used twice"},
      {R"({"digital_inputs": [{"name": "x", "bit": 1}, {"name": "x", "bit": 2}]})",
       "test.json: digital_inputs[1].name: 'x' is used twice"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
           "scale": {"table": [[0, 1], [100, 2], [100, 3]]}}]})",
       "test.json: inputs[0].scale.table[2]: millivolts do not increase"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
           "scale": {"table": [[0, 1]]}}]})",
       "test.json: inputs[0].scale.table: needs 2 to 256 points, has 1"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
           "scale": {"gain": 0}}]})",
       "test.json: inputs[0].scale.gain: is zero"},
      {R"({"outputs": [{"name": "v", "channel": 0,
           "scale": {"table": [[0, 1], [1, 2]]}}]})",
       "test.json: outputs[0].scale.table: is for inputs only"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
           "scale": {"table": [[0, 1], [1, 2]], "gain": 2}}]})",
       "test.json: inputs[0].scale: has a table and a gain or offset: a "
       "scale is either a table or a gain and an offset"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
           "scale": {"gain": 1e400}}]})",
       "test.json: inputs[0].scale.gain: is too large a number (number "
       "overflow parsing '1e400')"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
           "scale": {"table": [[0, 1], [1e999, 2]]}}]})",
       "test.json: inputs[0].scale.table[1][0]: is too large a number"},
      {R"({"inputs": [{"name": "a", "channel": 0, "range": 0, "range": 3}]})",
       "test.json: inputs[0].range: is given twice"},
      {R"({"inputs": [], "outputs": [], "inputs": []})",
       "test.json: inputs: is given twice"},
      {R"({"inputs": [{"name": "a", "range": 0}]})",
       "test.json: inputs[0].channel: is missing"},
      {R"({"inputs": [{"name": "a", "channel": "1", "range": 0}]})",
       "test.json: inputs[0].channel: is not an integer"},
      {R"({"inputs": [{"name": "a b", "channel": 1, "range": 0}]})",
       "test.json: inputs[0].name: 'a b' has a character other than"},
      {R"({"inputs": [{"name": "a", "channel": 1, "range": 0, "average": 0}]})",
       "test.json: inputs[0].average: value: 0 is out of range 1..1000"},
      {R"({"digital_outputs": [{"name": "o", "bit": 8}]})",
       "test.json: digital_outputs[0].bit: value: 8 is out of range 0..7"},
      {R"({"digital_inputs": [{"name": "p", "bit": 4}, {"name": "q", "bit": 4}]})",
       "test.json: digital_inputs[1].bit: 4 is named twice"},
      {R"({"inputs": {}})", "test.json: inputs: is not a list"},
      {R"({"digital_outputs": [{"name": "o", "bit": 1, "safe": 2}]})",
       "test.json: digital_outputs[0].safe: value: 2 is out of range 0..1"},
      {R"({"digital_outputs": [{"name": "o", "bit": 1, "safe": true}]})",
       "test.json: digital_outputs[0].safe: is not an integer"},
      {R"({"digital_inputs": [{"name": "i", "bit": 1, "safe": 0}]})",
       "test.json: digital_inputs[0].safe: unknown field"},
      {R"({"outputs": [{"name": "v", "channel": 0, "safe": 1.5}]})",
       "test.json: outputs[0].safe: is not an integer (the output has no "
       "scale)"},
      {R"({"outputs": [{"name": "v", "channel": 0, "safe": 65536}]})",
       "test.json: outputs[0].safe: value: 65536 is outside the output's "
       "0..65535"},
      {R"({"outputs": [{"name": "v", "channel": 0, "unit": "%",
          "scale": {"gain": 0.01}, "safe": -1}]})",
       "test.json: outputs[0].safe: value: -1 is outside the output's"},
      {R"({"outputs": [{"name": "v", "channel": 0, "unit": "%",
          "scale": {"gain": 0.01}, "safe": "off"}]})",
       "test.json: outputs[0].safe: is not a number"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "above": 80, "below": 10}]}]})",
       "test.json: inputs[0].alarms[0]: needs exactly one of 'above' and "
       "'below'"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot"}]}]})",
       "test.json: inputs[0].alarms[0]: needs exactly one of"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "above": 80, "deadband": -1}]}]})",
       "test.json: inputs[0].alarms[0].deadband: is negative"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "above": 80, "on_delay": -0.5}]}]})",
       "test.json: inputs[0].alarms[0].on_delay: is negative"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "below": 8, "off_delay": "1"}]}]})",
       "test.json: inputs[0].alarms[0].off_delay: is not a number"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "above": 80, "severity": "urgent"}]}]})",
       "test.json: inputs[0].alarms[0].severity: 'urgent' is none of "
       "critical, high, medium, low"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "above": 80}, {"name": "hot", "above": 90}]}]})",
       "test.json: inputs[0].alarms[1].name: 'hot' is used twice"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "t", "above": 80}]}]})",
       "test.json: inputs[0].alarms[0].name: 't' is used twice"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": [{"name": "hot", "above": 80, "limit": 3}]}]})",
       "test.json: inputs[0].alarms[0].limit: unknown field"},
      {R"({"inputs": [{"name": "t", "channel": 0, "range": 0,
          "alarms": {"name": "hot", "above": 80}}]})",
       "test.json: inputs[0].alarms: is not a list"},
      {R"({"digital_inputs": [{"name": "door", "bit": 0,
          "alarm": {"name": "open", "when": 2}}]})",
       "test.json: digital_inputs[0].alarm.when: value: 2 is out of range "
       "0..1"},
      {R"({"digital_inputs": [{"name": "door", "bit": 0,
          "alarm": {"name": "open", "when": 1, "deadband": 1}}]})",
       "test.json: digital_inputs[0].alarm.deadband: unknown field"},
      {R"({"digital_inputs": [{"name": "door", "bit": 0,
          "alarm": {"name": "open"}}]})",
       "test.json: digital_inputs[0].alarm.when: is missing"},
      {R"({"digital_outputs": [{"name": "pump", "bit": 0,
          "alarm": {"name": "on", "when": 1}}]})",
       "test.json: digital_outputs[0].alarm: unknown field"},
      {"[]", "test.json: : is not an object"},
      {"{\n  \"inputs\": [\n    {\"name\": \"a\",, }\n  ]\n}",
       "test.json: line 3, column 18: invalid JSON"},
      {"", "test.json: line 1, column 1: invalid JSON"},
  };
  for (const auto& c : cases) {
    const std::string message = Refusal(c.text);
    // rfind from position 0 can match only at the start, so this tests a prefix. A row can thus
    // leave out a tail, such as the parser's own words after "invalid JSON".
    EXPECT_EQ(message.rfind(c.message, 0), 0u)
        << c.text << "\n  gave: " << message;
  }
}

TEST(ChannelFileTest, TheExampleFileReadsAsDocumented) {
  const ChannelList list = ReadChannelFile(TAVIX_EXAMPLE_CHANNELS);
  // Asserted, not expected, because the next lines index into the list: a shorter one must end the
  // test before a missing element is read.
  ASSERT_EQ(list.inputs.size(), 3u);
  EXPECT_EQ(list.inputs[1].name, "tank_level");
  EXPECT_EQ(list.inputs[1].analog.range, 1);
  EXPECT_EQ(list.inputs[1].unit, "%");
  EXPECT_EQ(list.inputs[1].average, 8);
  EXPECT_EQ(list.inputs[1].decimals, 1);
  EXPECT_EQ(list.inputs[2].analog.count, 4);
  EXPECT_EQ(list.inputs[2].scale.table.size(), 4u);
  ASSERT_EQ(list.outputs.size(), 1u);
  EXPECT_EQ(list.outputs[0].unit, "%");
  ASSERT_EQ(list.digitalInputs.size(), 2u);
  EXPECT_EQ(list.digitalInputs[1].bit, 3);
  ASSERT_EQ(list.digitalOutputs.size(), 2u);
  EXPECT_EQ(list.digitalOutputs[1].name, "alarm_lamp");
}

TEST(ChannelFileTest, DefaultsAndAMissingFile) {
  const ChannelList list = ParseChannels(
      R"({"inputs": [{"name": "a", "channel": 5, "range": 2}]})", "t");
  ASSERT_EQ(list.inputs.size(), 1u);
  const InputChannel& in = list.inputs[0];
  // Only name, channel and range were given, so these are the defaults. With no scale the value is
  // the library's millivolts unchanged, which is why it can be compared without a tolerance.
  EXPECT_EQ(in.unit, "mV");
  EXPECT_EQ(in.analog.count, 1);
  EXPECT_EQ(in.average, 1);
  EXPECT_EQ(in.decimals, 3);
  EXPECT_EQ(*InputValue(in, 0x1234), Tavix_ADV(2, 0x1234));
  try {
    ReadChannelFile("/nonexistent/channels.json");
    FAIL() << "a missing file was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.message, "/nonexistent/channels.json: cannot be read");
  }
  // A FIFO would hold the reader until someone writes it: refused at once.
  char folder[] = "/tmp/tavix-channels-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/channels.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    // Ends a wait in the reader's open call, so that a fault fails the test
    // instead of hanging it.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the reader is stuck in open, this open for writing lets it go, and the close then gives
    // it an end of file. With no reader, O_NONBLOCK makes the call fail instead of blocking this
    // thread, hence the check of fd.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  try {
    ReadChannelFile(fifo);
    // ADD_FAILURE and not FAIL: FAIL would return at once, and destroying the rescue thread before
    // its join ends the process through std::terminate.
    ADD_FAILURE() << "a FIFO was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.message, fifo +
                             ": is not a regular file (a FIFO, a device "
                             "or a folder)");
  }
  // Set before the join, so that the rescue thread leaves its loop within about 20 ms and the test
  // does not sit out the five seconds.
  done = true;
  rescue.join();
  ::unlink(fifo.c_str());
  ::rmdir(folder);
}

TEST(ChannelFileTest, AlarmsAndTheirDefaults) {
  // tank_high sets the optional fields and tank_low leaves them out, so the second shows the
  // defaults: no deadband, no on-delay, medium severity.
  const ChannelList list = ParseChannels(R"({
    "inputs": [{"name": "tank", "channel": 2, "range": 1, "alarms": [
      {"name": "tank_high", "above": 80, "deadband": 2, "on_delay": 1.5,
       "off_delay": 3, "severity": "high"},
      {"name": "tank_low", "below": 5}]}],
    "digital_inputs": [{"name": "door", "bit": 3,
      "alarm": {"name": "door_open", "when": 0, "severity": "critical"}}]})",
                                         "t");
  const auto& alarms = list.inputs[0].alarms;
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].name, "tank_high");
  EXPECT_EQ(alarms[0].input, "tank");
  EXPECT_EQ(alarms[0].test, service::AlarmRule::Test::kAbove);
  EXPECT_EQ(alarms[0].limit, 80);
  EXPECT_EQ(alarms[0].deadband, 2);
  EXPECT_EQ(alarms[0].onDelay, 1.5);
  EXPECT_EQ(alarms[0].offDelay, 3);
  EXPECT_EQ(alarms[0].severity, service::Severity::kHigh);
  EXPECT_EQ(alarms[1].test, service::AlarmRule::Test::kBelow);
  EXPECT_EQ(alarms[1].limit, 5);
  EXPECT_EQ(alarms[1].deadband, 0);
  EXPECT_EQ(alarms[1].onDelay, 0);
  EXPECT_EQ(alarms[1].severity, service::Severity::kMedium);
  ASSERT_TRUE(list.digitalInputs[0].alarm.has_value());
  // The value of "when" is kept as the limit of a kIs test, so this alarm holds while bit 3 is 0.
  EXPECT_EQ(list.digitalInputs[0].alarm->test, service::AlarmRule::Test::kIs);
  EXPECT_EQ(list.digitalInputs[0].alarm->limit, 0);
  EXPECT_EQ(list.digitalInputs[0].alarm->severity,
            service::Severity::kCritical);
  // The rules become one list, analog inputs' first and digital inputs' after: two for tank, then
  // door_open at index 2. An alarm event's index counts in this order. With no rules, read stays
  // an empty function, which a caller can test for.
  const service::Alarms all = AlarmsOf(list);
  ASSERT_EQ(all.rules.size(), 3u);
  EXPECT_EQ(all.rules[2].name, "door_open");
  EXPECT_FALSE(AlarmsOf(ChannelList{}).read);
}

// An alarm's reading is its input's mean in the unit wherever the sweep
// reads it, or its line's bit; failed or not read: none.
TEST(ChannelValueTest, AlarmReadingsFromASweep) {
  const ChannelList list = ParseChannels(R"({
    "inputs": [
      {"name": "a", "channel": 1, "range": 0},
      {"name": "b", "channel": 4, "range": 1, "average": 2,
       "scale": {"gain": 2, "offset": 1},
       "alarms": [{"name": "b_high", "above": 3}]}],
    "digital_inputs": [{"name": "door", "bit": 3,
      "alarm": {"name": "door_open", "when": 1}}]})",
                                         "t");
  const service::Alarms alarms = AlarmsOf(list);
  ASSERT_TRUE(alarms.read);
  // The file's sweep is a once and b twice, as b averages two conversions; the other layout is b's
  // two alone. The reader has to find b in the layout it is given, since b starts at position 1 in
  // one and 0 in the other.
  const auto fileLayout = SweepChannels(list.inputs);
  std::vector<service::AnalogChannel> onlyB = {list.inputs[1].analog,
                                               list.inputs[1].analog};
  // The 2 in front is the gain, the 2 after the slash the number of conversions, and the 1 the
  // offset.
  const double bMean = 2 * (Tavix_ADV(1, 1000) + Tavix_ADV(1, 3000)) / 2 + 1;
  const struct {
    const char* what;
    const std::vector<service::AnalogChannel>* layout;
    std::vector<std::int32_t> analog;
    // door is bit 3: 0x08 has it set and reads 1, while 0x07 has just the three bits below it and
    // reads 0. An error code here must give no reading, although it is a number with bits too.
    std::int32_t digital;
    std::optional<double> b, door;
  } cases[] = {
      {"the file's sweep", &fileLayout, {7, 1000, 3000}, 0x08, bMean, 1},
      {"another sweep with b in it", &onlyB, {1000, 3000}, 0x07, bMean, 0},
      {"a failed conversion",
       &fileLayout,
       {7, 1000, TAVIX_ERR_LINK},
       TAVIX_ERR_REFUSED,
       std::nullopt,
       std::nullopt},
      {"a sweep without b",
       &fileLayout,
       {7, 1000},
       service::kNotSampled,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service::Sample s;
    s.analog = c.analog;
    s.digital = c.digital;
    // One entry per rule, b_high then door_open; input a has no alarm and so no entry. The 99
    // shows up an entry that the reader leaves unwritten: a missing reading must be stored as
    // nullopt, or an old value would stand.
    std::vector<std::optional<double>> values(2, 99.0);
    alarms.read(*c.layout, s, values);
    ASSERT_EQ(values[0].has_value(), c.b.has_value());
    if (c.b) {
      EXPECT_NEAR(*values[0], *c.b, 1e-9);
    }
    EXPECT_EQ(values[1], c.door);
  }
  // Here the layout itself lacks b. In the last row above the layout had it, but the codes ended
  // after the first of its two conversions.
  const std::vector<service::AnalogChannel> without = {list.inputs[0].analog};
  service::Sample s;
  s.analog = {7};
  std::vector<std::optional<double>> values(2, 99.0);
  alarms.read(without, s, values);
  EXPECT_EQ(values[0], std::nullopt);
}

TEST(ChannelValueTest, LinearAndTableScalesFromTheLibrarysMillivolts) {
  InputChannel linear;
  linear.analog.range = 1;
  linear.scale.gain = 0.0125;
  linear.scale.offset = -25;
  InputChannel table;
  table.analog.range = 0;
  // Two segments: 30 units per 1000 mV up to 1500 mV, then 35 per 1000 mV. So 1000 mV gives -20 +
  // 500 * 0.03 = -5. Below the first point the first slope carries on without a clamp: 0 mV would
  // give -35.
  table.scale.table = {{500, -20}, {1500, 10}, {2500, 45}};
  const struct {
    const InputChannel* in;
    int code;
    double expected;
  } cases[] = {
      {&linear, 0, 0.0125 * Tavix_ADV(1, 0) - 25},
      {&linear, 40000, 0.0125 * Tavix_ADV(1, 40000) - 25},
      {&table, 0, -20 - (500 - Tavix_ADV(0, 0)) * 30.0 / 1000},  // below
      {&table, 13107, -20 + (Tavix_ADV(0, 13107) - 500) * 30.0 / 1000},
      {&table, 26214, 10 + (Tavix_ADV(0, 26214) - 1500) * 35.0 / 1000},
      {&table, 65535, 10 + (Tavix_ADV(0, 65535) - 1500) * 35.0 / 1000},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(*InputValue(*c.in, c.code), c.expected, 1e-9) << c.code;
  }
  // The table's own points give their values exactly.
  EXPECT_DOUBLE_EQ(table.scale.Apply(1500), 10);
  EXPECT_DOUBLE_EQ(table.scale.Apply(2500), 45);
  // No range is set, and a code has no millivolts without one, so the result is no value and not a
  // zero.
  InputChannel codesOnly;
  EXPECT_FALSE(InputValue(codesOnly, 100).has_value());
}

TEST(ChannelValueTest, AveragingMeanMinMaxAndDecimals) {
  InputChannel in;
  in.analog.range = 0;
  in.decimals = 2;
  // The largest code is in the middle, so taking the first and last codes for the extremes would
  // fail.
  const auto s = Summarise(in, {1000, 3000, 2000});
  ASSERT_TRUE(s.has_value());
  EXPECT_DOUBLE_EQ(s->min, Tavix_ADV(0, 1000));
  EXPECT_DOUBLE_EQ(s->max, Tavix_ADV(0, 3000));
  EXPECT_NEAR(
      s->mean,
      (Tavix_ADV(0, 1000) + Tavix_ADV(0, 2000) + Tavix_ADV(0, 3000)) / 3, 1e-9);
  EXPECT_FALSE(Summarise(in, {}).has_value());
  // Values are rounded, not cut: 21.456 with two decimals gives 21.46, and -3.6 with none gives -4
  // without a point.
  EXPECT_EQ(FormatValue(in, 21.456), "21.46");
  in.decimals = 0;
  EXPECT_EQ(FormatValue(in, -3.6), "-4");
}

// A sweep reads an averaged input's conversions one after another; a
// reading with one failed conversion is failed, never a mean of fewer.
TEST(ChannelValueTest, SweepsAverageEachInputOverItsConversions) {
  InputChannel averaged;
  averaged.analog.channel = 2;
  averaged.analog.range = 1;
  averaged.average = 3;
  InputChannel codesOnly;
  codesOnly.analog.channel = 5;
  const std::vector<InputChannel> inputs = {averaged, codesOnly};
  // Three entries for channel 2, then one for channel 5. ReadingsOf splits the codes in this same
  // order, so both must agree on each input's number of conversions, or an input would take its
  // neighbour's codes.
  const auto sweep = SweepChannels(inputs);
  ASSERT_EQ(sweep.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sweep[i], averaged.analog);
  EXPECT_EQ(sweep[3], codesOnly.analog);

  const auto good = ReadingsOf(inputs, {1000, 3000, 2000, 77});
  ASSERT_EQ(good.size(), 2u);
  ASSERT_TRUE(good[0].ok() && good[0].value.has_value());
  // The mean code is (1000 + 3000 + 2000) / 3 = 2000. Comparing the mean value with the millivolts
  // of that one code relies on the conversion being linear.
  EXPECT_EQ(good[0].code, 2000);
  EXPECT_DOUBLE_EQ(good[0].value->min, Tavix_ADV(1, 1000));
  EXPECT_DOUBLE_EQ(good[0].value->max, Tavix_ADV(1, 3000));
  EXPECT_NEAR(good[0].value->mean, Tavix_ADV(1, 2000), 1e-9);
  EXPECT_EQ(good[1].code, 77);
  EXPECT_FALSE(good[1].value.has_value());  // codes only

  // An input reports the first error among its own conversions, so refused before link gives
  // refused. The error stays with its input: 77 comes through in the first row. In the short row
  // one input has two of its three codes and the other none, and missing codes count as a link
  // error.
  const struct {
    std::vector<std::int32_t> codes;
    std::int32_t first, second;
  } failures[] = {
      {{1000, TAVIX_ERR_REFUSED, TAVIX_ERR_LINK, 77}, TAVIX_ERR_REFUSED, 77},
      {{TAVIX_ERR_LINK, 3000, 2000, TAVIX_ERR_REFUSED},
       TAVIX_ERR_LINK,
       TAVIX_ERR_REFUSED},
      {{1000, 3000}, TAVIX_ERR_LINK, TAVIX_ERR_LINK},  // cut short
  };
  for (const auto& f : failures) {
    const auto r = ReadingsOf(inputs, f.codes);
    EXPECT_EQ(r[0].code, f.first);
    EXPECT_FALSE(r[0].ok() || r[0].value.has_value());
    EXPECT_EQ(r[1].code, f.second);
  }
}

TEST(ChannelValueTest, SafeValuesAreWhatTheDeviceTakes) {
  const ChannelList list = ParseChannels(R"({
    "outputs": [
      {"name": "valve", "channel": 2, "setting": 7, "unit": "%",
       "scale": {"gain": 0.01, "offset": -5}, "safe": 45},
      {"name": "raw", "channel": 5, "safe": 1234},
      {"name": "free", "channel": 6}],
    "digital_outputs": [{"name": "pump", "bit": 0, "safe": 0},
                        {"name": "lamp", "bit": 3, "safe": 1},
                        {"name": "fan", "bit": 6}]})",
                                         "t");
  const service::SafeValues v = SafeValuesOf(list);
  // The mask holds the lines with a declared safe value, bits 0 and 3, which make 0x09. The bits
  // hold the values themselves, so lamp alone gives 0x08. fan is missing from the mask, which
  // tells it apart from pump, whose safe value is 0.
  EXPECT_EQ(v.digitalMask, 0x09);
  EXPECT_EQ(v.digitalBits, 0x08);
  ASSERT_EQ(v.analog.size(), 2u);
  EXPECT_EQ(v.analog[0].channel, 2);
  EXPECT_EQ(v.analog[0].setting, 7);
  EXPECT_EQ(v.analog[0].code, 5000);  // (45 + 5) / 0.01
  EXPECT_EQ(v.analog[1].channel, 5);
  EXPECT_EQ(v.analog[1].code, 1234);
  // With nothing declared the result is empty, the condition on which GoSafeAll passes over a
  // service.
  EXPECT_TRUE(SafeValuesOf(ParseChannels(R"({"outputs": [
      {"name": "v", "channel": 0}]})",
                                         "t"))
                  .empty());
}

TEST(ChannelValueTest, OutputValueInItsUnitIsTheInverseOfTheScale) {
  OutputChannel out;
  out.scale.gain = 0.01;  // 0.01 % per step
  out.scale.offset = -5;
  // The code is (value - offset) / gain: -5 gives 0, and 650.35 gives 655.35 / 0.01 = 65535, the
  // other end.
  EXPECT_EQ(OutputCode(out, -5), 0);
  EXPECT_EQ(OutputCode(out, 45), 5000);
  EXPECT_EQ(OutputCode(out, 650.35), 65535);
  // One step past either end, codes 65536 and -1, gives nothing. Clamping would set the output to
  // a value nobody asked for.
  EXPECT_FALSE(OutputCode(out, 650.36).has_value());
  EXPECT_FALSE(OutputCode(out, -5.01).has_value());
  // Rounding to a whole code may cost half a step, which is 0.005 at this gain.
  EXPECT_NEAR(out.scale.Apply(*OutputCode(out, 12.34)), 12.34, 0.005);
}

TEST(ChannelSpecTest, ChannelThenRange) {
  EXPECT_EQ(ParseChannelSpec("--channel", "3").analog.channel, 3);
  // A channel alone leaves the range unset, which is not the same as range 0.
  EXPECT_EQ(ParseChannelSpec("--channel", "3").analog.range, std::nullopt);
  EXPECT_EQ(ParseChannelSpec("--channel", "010:3").analog.channel, 10);
  EXPECT_EQ(ParseChannelSpec("--channel", "010:3").analog.range, 3);
  // The two parts are checked apart, and the message says which one failed. A colon demands a
  // range: "1:" is refused as an empty number and does not fall back to a channel without one.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"256", "--channel: 256 is out of range 0..255"},
      {"1:4", "--channel range: 4 is out of range 0..3"},
      {"1:", "--channel range: '' is not a number"},
      {"x:1", "--channel: 'x' is not a number"},
  };
  for (const auto& c : bad) {
    try {
      ParseChannelSpec("--channel", c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << e.message;
    }
  }
}

}  // namespace
}  // namespace tavix::host
