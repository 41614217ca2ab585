/*
 * Tests how bridge messages become CSV files with JSON sidecars, one pair per device input. The
 * tests parse topic and payload with ReadBridgeMessage, pass the result to BrokerFiles::Take with
 * a wall time and a monotonic time, then compare the counters, rows, gaps and events. Most of them
 * read the files only after Close() or after the block that owns the BrokerFiles has ended, since
 * output may be unfinished before that. The last test checks the parser alone.
 */
#include "logger/broker_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "recording/csv_writer.h"
#include "recording/rotation.h"
#include "recording/tests/support.h"

namespace tavix::logger {
namespace {

using recording::WallClock;
using recording::test::At;
using recording::test::Lines;
using recording::test::TempDir;

// Parses a message the test needs to be valid. A bad one is reported with its text, and the empty
// message returned in its place lets the test run on to its other checks.
BridgeMessage Must(const std::string& topic, const std::string& payload) {
  const auto m = ReadBridgeMessage(topic, payload);
  EXPECT_TRUE(m.has_value()) << topic << " " << payload;
  return m.value_or(BridgeMessage{});
}

// A reading as the bridge publishes it, in range 1. The millivolts are a tenth of the code, so
// code 100 goes out as 10.0.
std::string Reading(const char* run, int seq, double time, int code) {
  return nlohmann::json{{"run", run},   {"seq", seq},
                        {"time", time}, {"code", code},
                        {"range", 1},   {"millivolts", code / 10.0}}
      .dump();
}

// The fourth field of each data row: the bridge's seq.
std::vector<std::string> Seqs(const std::vector<std::string>& lines) {
  std::vector<std::string> seqs;
  // Starts at 1 to skip the header line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string field = lines[i];
    // Each pass cuts one leading field: utc_time, monotonic, then interval. A first row's empty
    // interval still has its comma, so the count of three holds there too.
    for (int k = 0; k < 3; ++k) field = field.substr(field.find(',') + 1);
    seqs.push_back(field.substr(0, field.find(',')));
  }
  return seqs;
}

// The bridge's announcement of its run. `dropped` is its count of readings lost from its queue,
// which the ledger uses to explain a later gap.
std::string Info(const char* run, int dropped = 0) {
  return nlohmann::json{{"name", "lab1"},
                        {"host", "h1"},
                        {"run", run},
                        {"dropped", dropped},
                        {"link", "up"}}
      .dump();
}

// A missing or cut-off sidecar makes parse throw, which fails the calling test.
nlohmann::json Sidecar(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Follows one bridge through a repeat, a drop and a restart. Run a delivers 1, 2, 2, 3, 6, 7 and
// run b delivers 1 and 2 on the analog input plus one digital reading: nine received, one
// duplicate, eight written. Only 4 and 5 are missing, because run b starting again at 1 is a new
// run and not a gap.
TEST(BrokerFiles, EachReadingOnceWithGapsAndRunsInTheDevicesFiles) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  s.metadata = {{"broker", "mqtt://127.0.0.1:1883"}};
  {
    BrokerFiles files(s);
    // At(2) is 14:00:00 UTC, two seconds after t, so the readings' times lie close to the log's
    // clock.
    const auto now = At(2);
    const double t = 1798207198;
    const std::string ai = "tavix/lab1/ai/0";
    const std::vector<BridgeMessage> arrivals = {
        Must("tavix/lab1/info", Info("a")),
        Must(ai, Reading("a", 1, t, 100)),
        Must(ai, Reading("a", 2, t + 0.1, 200)),
        Must(ai, Reading("a", 2, t + 0.1, 200)),  // again, after a reconnect
        Must(ai, Reading("a", 3, t + 0.2, 300)),
        Must("tavix/lab1/info", Info("a", 2)),
        Must(ai, Reading("a", 6, t + 0.5, 600)),  // held until the next
        Must(ai, Reading("a", 7, t + 0.6, 700)),
        Must("tavix/lab1/info", Info("b")),
        Must(ai, Reading("b", 1, t + 9, 111)),  // the bridge restarted
        Must("tavix/lab1/di",
             R"({"run":"b","seq":1,"time":1798207207,"value":165})"),
        Must(
            ai,
            R"({"run":"b","seq":2,"time":1798207207.1,"error":"no-reply","message":"x"})"),
    };
    for (const BridgeMessage& m : arrivals) files.Take(m, now, 1.0);
    // Close() comes before the counters and files are checked, so that nothing is still waiting to
    // be written.
    files.Close();
    // Info messages are not counted as received, only the nine readings.
    EXPECT_EQ(files.counts().received, 9u);
    EXPECT_EQ(files.counts().written, 8u);
    EXPECT_EQ(files.counts().duplicates, 1u);
    EXPECT_EQ(files.counts().gaps, 1u);
    EXPECT_EQ(files.counts().missing, 2u);
    EXPECT_EQ(files.counts().Refused(), 0u);
    // Files are counted per input, ai0 and di, without their sidecars.
    EXPECT_EQ(files.files(), 2u);
  }
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"lab1-ai0.csv", "lab1-ai0.csv.json",
                                      "lab1-di.csv", "lab1-di.csv.json"}));
  const auto lines = Lines(dir / "lab1-ai0.csv");
  EXPECT_EQ(lines[0],
            "utc_time [ISO 8601],monotonic [s],interval [s],seq [count],"
            "ai0 [mV],ai0_error [text]");
  // Both runs share one file, so the sequence falls from 7 back to 1 where run b starts.
  EXPECT_EQ(Seqs(lines),
            (std::vector<std::string>{"1", "2", "3", "6", "7", "1", "2"}));
  EXPECT_NE(lines[7].find(",,no-reply"), std::string::npos) << lines[7];
  // The offset of "seq" is taken from the analog header. It fits the digital one because both
  // start with the same three time columns.
  EXPECT_EQ(Lines(dir / "lab1-di.csv")[0].substr(lines[0].find("seq")),
            "seq [count],di [bits],di_error [text]");

  const auto side = Sidecar(dir / "lab1-ai0.csv.json");
  EXPECT_EQ(side["host"], "h1");
  EXPECT_EQ(side["name"], "lab1");
  EXPECT_EQ(side["broker"], "mqtt://127.0.0.1:1883");
  ASSERT_EQ(side["gaps"].size(), 1u);
  EXPECT_EQ(
      side["gaps"][0]["reason"],
      std::string(kCauseDropped) + ": 2 readings (seq 4..5) never arrived");
  // Run a was the first this file saw, so only the change to run b is an event.
  ASSERT_EQ(side["events"].size(), 1u);
  EXPECT_EQ(side["events"][0]["kind"], kRunStartedEvent);
}

// Mixes readings with an impossible sequence number, run or time among six genuine ones. All six
// must be written without a gap, which shows that a refused reading does not move the position the
// next one is compared with.
TEST(BrokerFiles, ForgedAndMisdatedReadingsHideNoGenuineOne) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  {
    BrokerFiles files(s);
    const auto now = At(2);
    const double t = 1798207198;
    const std::string ai = "tavix/lab1/ai/0";
    files.Take(Must("tavix/lab1/info", Info("a")), now, 1);
    for (int seq = 1; seq <= 3; ++seq)
      files.Take(Must(ai, Reading("a", seq, t + seq, seq)), now, 1);
    // The first has a believable run and time, so it is held until the genuine 4 shows it to be
    // out of sequence. The second names a run that was never announced, and the last three are
    // dated too far from the log's clock.
    const std::string forged[] = {
        nlohmann::json{
            {"run", "a"}, {"seq", 1000000000000000}, {"time", t}, {"code", 1}}
            .dump(),
        Reading("made-up", 4, t, 1),
        Reading("a", 4, t + 10 * 365.25 * 86400, 1),
        Reading("a", 4, 1e18, 1),
        Reading("a", 4, -1, 1),
    };
    for (const std::string& f : forged) files.Take(Must(ai, f), now, 1);
    // A made-up run on an input that has had no reading: it is counted as an unknown run, but must
    // not create a file.
    files.Take(Must("tavix/lab1/di",
                    R"({"run":"made-up","seq":9,"time":1798207198,"value":1})"),
               now, 1);
    for (int seq = 4; seq <= 6; ++seq)
      files.Take(Must(ai, Reading("a", seq, t + seq, seq)), now, 2);
    // A minute later a refusal is an event again, counting the others.
    files.Take(Must(ai, Reading("a", 9, 1e300, 1)), now, 70);
    files.Close();
    const BrokerCounts& c = files.counts();
    // Seven are refused: one sequence number, two runs (one on di) and four times, the last of
    // them 1e300. That one carries seq 9, yet leaves no gap for 7 and 8 because it was not
    // accepted.
    EXPECT_EQ(c.written, 6u);
    EXPECT_EQ(c.outOfSequence, 1u);
    EXPECT_EQ(c.unknownRun, 2u);
    EXPECT_EQ(c.badTime, 4u);
    EXPECT_EQ(c.gaps, 0u);
  }
  EXPECT_EQ(Seqs(Lines(dir / "lab1-ai0.csv")),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  const auto side = Sidecar(dir / "lab1-ai0.csv.json");
  EXPECT_EQ(side["gaps"].size(), 0u);
  // Six refusals on ai0 make two events. The first is written at once; the second, at monotonic
  // time 70, also reports the 4 between them: three bad times and the dropped sequence number. The
  // refusal on di is not among them.
  ASSERT_EQ(side["events"].size(), 2u) << side["events"].dump();
  for (const auto& e : side["events"]) EXPECT_EQ(e["kind"], kRefusedEvent);
  EXPECT_NE(side["events"][1]["detail"].get<std::string>().find("4 more"),
            std::string::npos)
      << side["events"][1]["detail"];
  // No file for a stream whose every reading was untrusted.
  EXPECT_EQ(dir.Files().size(), 2u);
}

// Readings of a device without an info message wait in a limited store shared by all devices.
// Invented devices can fill it, but get no file, and what an announced device had waiting is
// written in order.
TEST(BrokerFiles, InventedDevicesTakeNoInputAndAnnouncedOnesKeepTheirReadings) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  {
    BrokerFiles files(s);
    const auto now = At(2);
    const double t = 1798207198;
    // Queued for the logger, the readings come before the retained info.
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 7, t, 1)), now, 1);
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 8, t, 1)), now, 1);
    // Two places are already taken by lab1, so of the kUnannouncedKept + 10 readings sent here 12
    // find no room.
    for (std::size_t i = 0; i < kUnannouncedKept + 10; ++i) {
      files.Take(
          Must("tavix/x" + std::to_string(i) + "/ai/0", Reading("a", 1, t, 1)),
          now, 1);
    }
    EXPECT_EQ(files.files(), 0u);
    EXPECT_EQ(files.counts().unannounced, 12u);  // no room to wait
    // The info releases the waiting 7 and 8, which must be written before 9 arrives.
    files.Take(Must("tavix/lab1/info", Info("a")), now, 1);
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 9, t, 1)), now, 1);
    EXPECT_EQ(files.files(), 1u);
    files.Close();
    EXPECT_EQ(files.counts().written, 3u);
    // After Close() the readings still waiting count as unannounced too, so the total is all those
    // of the invented devices. The two of lab1 have left the count by being written.
    EXPECT_EQ(files.counts().unannounced, kUnannouncedKept + 10u);
  }
  EXPECT_EQ(Seqs(Lines(dir / "lab1-ai0.csv")),
            (std::vector<std::string>{"7", "8", "9"}));
}

// A failure to write one input must not stop the others. The test relies on the 240-character
// device name giving file names that cannot be created, while lab1 next to it records as usual.
TEST(BrokerFiles, AnInputThatCannotBeWrittenStopsAloneWithANotice) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  const std::string longName(240, 'x');
  {
    BrokerFiles files(s);
    const auto now = At(2);
    const double t = 1798207198;
    for (const std::string& name : {longName, std::string("lab1")}) {
      files.Take(Must("tavix/" + name + "/info", Info("a")), now, 1);
    }
    // The two inputs take turns, so lab1 has to go on after the other has failed.
    for (int seq = 1; seq <= 3; ++seq) {
      files.Take(Must("tavix/" + longName + "/ai/0", Reading("a", seq, t, 1)),
                 now, 1);
      files.Take(Must("tavix/lab1/ai/0", Reading("a", seq, t, 1)), now, 1);
    }
    // Three readings met the failed input, but it is reported once.
    const auto notices = files.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("input " + longName + "-ai0 stopped"),
              std::string::npos)
        << notices[0];
    // TakeNotices hands over what has gathered and empties the list, so a notice is shown one time
    // only.
    EXPECT_TRUE(files.TakeNotices().empty());
    files.Close();
    EXPECT_EQ(files.counts().written, 3u);
    // All three readings of the failed input count as stopped, including the one that met the
    // failure.
    EXPECT_EQ(files.counts().stopped, 3u);
    ASSERT_EQ(files.stoppedInputs().size(), 1u);
  }
  EXPECT_EQ(Seqs(Lines(dir / "lab1-ai0.csv")),
            (std::vector<std::string>{"1", "2", "3"}));
}

// Readings 1 and 2 are dated 14:03 by the bridge but arrive before 14:00 by the log's clock, so
// they belong to the first file. Reading 3 is dated 13:58:58 but arrives at 14:00:01, so it opens
// the second.
TEST(BrokerFiles, FilesRotateByTheLogsClockNotTheReadingsDates) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  s.rotation = recording::ParseRotation("1h");
  {
    BrokerFiles files(s);
    // The log's clock at 13:59:58, a bridge's a few minutes ahead of it.
    files.Take(Must("tavix/lab1/info", Info("a")), At(0), 1);
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 1, 1798207198 + 200, 1)),
               At(0), 1);
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 2, 1798207198 + 201, 1)),
               At(1), 2);
    // The log's hour turns: the next file, whatever the reading says.
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 3, 1798207198 - 60, 1)),
               At(3), 4);
  }
  std::vector<std::string> csv;
  for (const std::string& f : dir.Files()) {
    // Keeps the data files and leaves out the sidecars, which end in ".csv.json". The length test
    // comes first, since substr would throw on a name shorter than four characters.
    if (f.size() > 4 && f.substr(f.size() - 4) == ".csv") csv.push_back(f);
  }
  ASSERT_EQ(csv.size(), 2u);
  // The new file is named by the start of its hour, not by 14:00:01, when its first reading
  // arrived.
  EXPECT_NE(csv[1].find("T14-00-00Z"), std::string::npos) << csv[1];
  EXPECT_EQ(Seqs(Lines(dir / csv[0])), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Seqs(Lines(dir / csv[1])), (std::vector<std::string>{"3"}));
}

// A reading with a name and unit gets columns labelled by them, and minimum and maximum columns
// when it is averaged. As a file has one header, a change of these columns needs a new file.
TEST(BrokerFiles, AChannelFilesInputIsWrittenByItsNameInItsUnit) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  // The value 2.25 differs from both the code and the millivolts, so the row shows which of the
  // three was written.
  const auto named = [](int seq, const char* unit, bool averaged) {
    nlohmann::json j{{"run", "a"},         {"seq", seq},   {"time", 1798207198},
                     {"code", 30000},      {"range", 1},   {"millivolts", 1.5},
                     {"name", "pressure"}, {"unit", unit}, {"decimals", 2},
                     {"value", 2.25}};
    if (averaged) {
      j["min"] = 2.0;
      j["max"] = 2.5;
    }
    return j.dump();
  };
  {
    BrokerFiles files(s);
    files.Take(Must("tavix/lab1/info", Info("a")), At(2), 1);
    files.Take(Must("tavix/lab1/ai/1", named(1, "bar", true)), At(2), 1);
    files.Take(
        Must(
            "tavix/lab1/ai/1",
            R"({"run":"a","seq":2,"time":1798207198.5,"error":"no-reply",)"
            R"("name":"pressure","unit":"bar","decimals":2,"min":null,"max":null})"),
        At(2), 1);
    // The bridge restarted with another channel file: another file.
    files.Take(Must("tavix/lab1/ai/1", named(3, "psi", false)), At(3), 2);
    EXPECT_EQ(files.counts().written, 3u);
  }
  const auto lines = Lines(dir / "lab1-ai1.csv");
  ASSERT_EQ(lines.size(), 3u);
  // The minimum and maximum follow the error column, in the channel's own unit.
  EXPECT_NE(lines[0].find(",pressure [bar],pressure_error [text],"
                          "pressure_min [bar],pressure_max [bar]"),
            std::string::npos)
      << lines[0];
  // The empty field between 2.25 and 2.00 is the error. Two decimals come from the message, so 2.0
  // is written as 2.00.
  EXPECT_NE(lines[1].find(",2.25,,2.00,2.50"), std::string::npos) << lines[1];
  // With an error the value, minimum and maximum are all empty, but their commas stay.
  EXPECT_NE(lines[2].find(",,no-reply,,"), std::string::npos) << lines[2];
  const auto side = Sidecar(dir / "lab1-ai1.csv.json");
  ASSERT_EQ(side["events"].size(), 1u);
  // The closed file records why it ended: the layout of its columns changed.
  EXPECT_EQ(side["events"][0]["kind"], kLayoutEvent);
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 4u);
  const auto later = Lines(dir / files[0]);  // "-" sorts before "."
  ASSERT_EQ(later.size(), 2u) << files[0];
  EXPECT_NE(later[0].find(",pressure [psi],pressure_error [text]"),
            std::string::npos)
      << later[0];
  EXPECT_EQ(later[0].find("_min"), std::string::npos);
}

// A reading can carry a gap of its own, with times and a reason from the bridge. The sequence
// numbers here run from 1 to 4 without a break, so the one gap can only come from that field.
TEST(BrokerFiles, ADeviceAwayAsTheBridgeTellsItIsAGapWithItsCause) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  // Builds a normal reading and adds the gap object. The tab in the reason must come out as a
  // space in the sidecar.
  const auto after = [](int seq, double start, double end) {
    auto j = nlohmann::json::parse(Reading("a", seq, 1798207198 + seq, 1));
    j["gap"] = {
        {"start", start}, {"end", end}, {"reason", "the port\tis gone"}};
    return j.dump();
  };
  {
    BrokerFiles files(s);
    files.Take(Must("tavix/lab1/info", Info("a")), At(9), 1);
    files.Take(Must("tavix/lab1/ai/0", Reading("a", 1, 1798207199, 1)), At(9),
               1);
    files.Take(Must("tavix/lab1/ai/0", after(2, 1798207199.5, 1798207200)),
               At(9), 2);
    // Told by no bridge: dated far away, or ending before it starts.
    files.Take(Must("tavix/lab1/ai/0", after(3, 1, 1e18)), At(9), 3);
    files.Take(Must("tavix/lab1/ai/0", after(4, 1798207200, 1798207199)), At(9),
               4);
    EXPECT_EQ(files.counts().gaps, 1u);
    // An unbelievable gap is left out, but the reading that carried it is still written.
    EXPECT_EQ(files.counts().written, 4u);
  }
  const auto side = Sidecar(dir / "lab1-ai0.csv.json");
  ASSERT_EQ(side["gaps"].size(), 1u);
  EXPECT_EQ(side["gaps"][0]["reason"],
            std::string(kCauseDeviceOffline) + ": the port is gone");
  // The start is the bridge's own 1798207199.5, not the time of the reading before it.
  EXPECT_EQ(side["gaps"][0]["start_utc"], "2026-12-25T13:59:59.500000Z");
}

// The sidecar's host is the one known when the file was opened. A host learned later is added as
// an event, once, though the info repeats it.
TEST(BrokerFiles, AHostLearnedAfterTheFileOpenedIsAnEvent) {
  TempDir dir;
  BrokerFilesSettings s;
  s.folder = dir.path();
  {
    BrokerFiles files(s);
    const auto now = At(2);
    // The first info said no host; the host comes with a later one.
    files.Take(Must("tavix/lab1/info", R"({"run":"a"})"), now, 1);
    // A second device whose name begins with the first one's: news of lab1 must not reach the
    // files of lab1-x.
    files.Take(Must("tavix/lab1-x/info", R"({"run":"a"})"), now, 1);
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
  // Each entry breaks one rule: the topic's prefix, channel number, kind or device name; the JSON;
  // a positive whole seq; a time; a code. The last four concern the channel file's fields: a space
  // in the name, a control character in the unit, too many decimals, and a name without unit and
  // decimals.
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
      // A channel file's name, unit and decimals by the file's rules.
      {"tavix/lab1/ai/0",
       R"({"seq":1,"time":1,"code":1,"name":"a b","unit":"V","decimals":1})"},
      {"tavix/lab1/ai/0",
       R"({"seq":1,"time":1,"code":1,"name":"a","unit":"V\u0007","decimals":1})"},
      {"tavix/lab1/ai/0",
       R"({"seq":1,"time":1,"code":1,"name":"a","unit":"V","decimals":99})"},
      {"tavix/lab1/ai/0", R"({"seq":1,"time":1,"code":1,"name":"a"})"},
  };
  for (const auto& [topic, payload] : ignored) {
    EXPECT_FALSE(ReadBridgeMessage(topic, payload).has_value())
        << topic << " " << payload;
  }
  // Leading spaces are valid in JSON, so this message is aimed at the size limit and not at the
  // syntax.
  EXPECT_FALSE(
      ReadBridgeMessage("tavix/lab1/info",
                        std::string(kBridgeMessageMaxBytes + 1, ' ') + "{}")
          .has_value());
  // A status is plain text, not JSON.
  const auto off = ReadBridgeMessage("tavix/lab1/status", "offline");
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->online);
  // An info message may leave out the run, host and name.
  const auto lost = ReadBridgeMessage("tavix/lab1/info", R"({"link":"lost"})");
  ASSERT_TRUE(lost.has_value());
  EXPECT_FALSE(lost->linkUp);
}

}  // namespace
}  // namespace tavix::logger
