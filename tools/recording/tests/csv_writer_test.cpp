/*
 * Drives the CSV writer against real files in temporary folders: header and rows, the JSON
 * metadata beside them, appending, refusals and a write that fails part way. The tests read the
 * results back from disk, not from the writer. Where a file must not be taken, they check the
 * LogError and, for an existing log, that its text is still the same.
 */
#include "recording/csv_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recording/tests/support.h"

namespace tavix::recording {
namespace {

using test::Lines;
using test::RowAt;
using test::SmallLayout;
using test::TempDir;

TEST(CsvWriter, HeaderNamesEveryColumnWithItsUnitAndRowsLeaveFailuresEmpty) {
  TempDir dir;
  auto w = CreateCsv(dir / "run.csv", SmallLayout());
  w->Add(RowAt(0, 0));
  w->Add(RowAt(1, 0.5));
  // The writer is still open when the files are read back, so the rows have to be flushed first.
  w->Flush();
  const auto lines = Lines(dir / "run.csv");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "utc_time [ISO 8601],monotonic [s],interval [s],seq [count],"
            "ai0 [mV],ai0_error [text],ai1 [mV],ai1_error [text],"
            "di [bits],di_error [text],pump [0/1]");
  // The empty fields in order: no interval for a first row, no error for ai0, no number for ai1
  // (its reason follows), no error for di. That makes 11 fields, as in the header.
  EXPECT_EQ(lines[1],
            "2026-12-25T13:59:58.000000Z,0.000000,,0,1234.500,,,no-reply,"
            "165,,1");
  EXPECT_EQ(lines[2],
            "2026-12-25T13:59:58.500000Z,0.500000,0.500000,1,1234.500,,,"
            "no-reply,165,,1");
  // The metadata beside it: the layout's, the columns, no gap yet.
  const auto meta =
      nlohmann::json::parse(test::Text(SidecarPath(dir / "run.csv")));
  EXPECT_EQ(meta["device"], "COM3");
  EXPECT_EQ(meta["tool_version"], "1.0.0");
  // Index 4 is ai0, the first column after the four fixed ones.
  EXPECT_EQ(meta["columns"][4]["unit"], "mV");
  // Only Finish turns this to true, so a log whose run was cut off can be told from a complete
  // one.
  EXPECT_EQ(meta["finished"], false);
}

TEST(CsvWriter, GapsEventsAndJitterGoToTheMetadata) {
  TempDir dir;
  auto w = CreateCsv(dir / "run.csv", SmallLayout());
  // No row is added in this test: gaps and events reach the metadata without any.
  w->Add(Gap{test::At(1), test::At(4), 1, 4, "disconnected: gone"});
  w->Add(Event{test::At(4), 4, "reconnected", "COM3 open again"});
  w->Flush();
  auto meta = nlohmann::json::parse(test::Text(SidecarPath(dir / "run.csv")));
  ASSERT_EQ(meta["gaps"].size(), 1u);
  EXPECT_EQ(meta["gaps"][0]["start_utc"], "2026-12-25T13:59:59.000000Z");
  EXPECT_EQ(meta["gaps"][0]["end_monotonic"], 4.0);
  EXPECT_EQ(meta["events"][0]["kind"], "reconnected");
  // In field order: 10 intervals, target 0.5, median 0.001, p99 0.002, worst 0.003. The values all
  // differ, so a mixed-up field would show.
  w->Finish(JitterSummary{10, 0.5, 0.001, 0.002, 0.003});
  meta = nlohmann::json::parse(test::Text(SidecarPath(dir / "run.csv")));
  EXPECT_EQ(meta["jitter"]["p99_s"], 0.002);
  EXPECT_EQ(meta["finished"], true);
}

TEST(CsvWriter, NeverOverwritesAndAppendContinuesUnderOneHeader) {
  TempDir dir;
  const std::string path = dir / "run.csv";
  {
    auto w = CreateCsv(path, SmallLayout());
    w->Add(RowAt(0, 0));
    w->Add(RowAt(1, 0.5));
    w->Finish({});
  }
  const std::string before = test::Text(path);
  // ADD_FAILURE is reached only if nothing was thrown; a plain EXPECT_THROW could not look at the
  // cause and the message.
  try {
    CreateCsv(path, SmallLayout());
    ADD_FAILURE() << "overwritten";
  } catch (const LogError& e) {
    EXPECT_EQ(e.cause, LogError::Cause::kRefused);
    // The refusal has to tell the user of the option that continues a file.
    EXPECT_NE(std::string(e.what()).find("--append"), std::string::npos);
  }
  EXPECT_EQ(test::Text(path), before);

  Layout other = SmallLayout();
  // Changes the unit in ai0's header text, so the new rows would not match the header already in
  // the file.
  other.values[0].unit = "V";
  EXPECT_THROW(AppendCsv(path, other), LogError);
  EXPECT_EQ(test::Text(path), before);

  // A crash had cut the last line short: it goes, the rest continues.
  { std::ofstream(path, std::ios::app) << "2026-12-25T13:59:59.0"; }
  auto w = AppendCsv(path, SmallLayout());
  // The last whole row has seq 1; the cut line counts for nothing.
  EXPECT_EQ(w->NextSeq(), 2u);
  // A writer takes the seq as given. Adding the base to a run's own count is left to LogFiles.
  w->Add(RowAt(2, 1));
  w->Finish({});
  const auto lines = Lines(path);
  // One header and three rows: neither a second header nor the remains of the cut line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("utc_time", 0), 0u);
  // The first 40 characters end within the interval field, which is enough to show that the row
  // starts on a line of its own.
  EXPECT_EQ(lines[3].substr(0, 40), "2026-12-25T13:59:59.000000Z,1.000000,0.5");
  const auto meta = nlohmann::json::parse(test::Text(SidecarPath(path)));
  EXPECT_EQ(meta["appended_utc"].size(), 1u);
}

TEST(CsvWriter, MissingOrUnusableFolderIsToldPlainly) {
  TempDir dir;
  struct Case {
    std::string path;
    const char* says;
  };
  { std::ofstream(dir / "file") << "x"; }
  // The first folder is missing; the second path goes through the plain file made above.
  const Case cases[] = {{dir / "none/run.csv", "does not exist"},
                        {dir / "file/run.csv", "is not a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      CreateCsv(c.path, SmallLayout());
      ADD_FAILURE() << "created";
    } catch (const LogError& e) {
      EXPECT_EQ(e.cause, LogError::Cause::kFolder);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << e.what();
    }
  }
  if (::geteuid() != 0) {  // root writes into any folder
    // Mode 0555 lets the folder be read and entered but not written to.
    ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0555), 0);
    EXPECT_THROW(CreateCsv(dir / "ro/run.csv", SmallLayout()), LogError);
  }
}

// The file size limit (RLIMIT_FSIZE) stands in for a full disk here: the
// write fails part way, in a child so that the limit stays there.
TEST(CsvWriter, AWriteThatFailsPartWayLeavesWholeLinesOnly) {
  TempDir dir;
  const std::string path = dir / "run.csv";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ would end the child by default. Ignored, it lets the write beyond the limit fail with
  // an error that the writer can report.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    auto w = CreateCsv(path, SmallLayout());
    // Set after CreateCsv, so that the limit is met by the rows and not while the file is being
    // made.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Has no end of its own: the child leaves only through _exit, once a flush fails.
    for (std::uint64_t i = 0;; ++i) {
      w->Add(test::NthRow(i, 0.5));
      // Flushes after row 0 and then after every seventh, so several rows wait for one write and
      // the limit can fall in the middle of a line.
      if (i % 7 == 0) {
        try {
          w->Flush();
        } catch (const LogError& e) {
          // _exit runs no destructors and none of the test framework's clean-up in the child, so
          // the file stays as the failed flush left it. Status 2 stands for an error of another
          // cause or wording.
          _exit(e.cause == LogError::Cause::kFileTooLarge &&
                        std::string(e.what()).find("size limit") !=
                            std::string::npos
                    ? 0
                    : 2);
        }
      }
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = test::Text(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = Lines(path);
  // Guards the loop below, which would pass without checking anything if no rows had been written.
  ASSERT_GT(lines.size(), 10u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], CsvRow(SmallLayout(), test::NthRow(i - 1, 0.5)));
  }
}

TEST(CsvWriter, AppendRefusesOtherChannelsOrDeviceAndMarksItsRun) {
  // Builds a layout with one channel, then sets `key` last, so that passing "channels" replaces
  // the default ones.
  const auto with = [](const char* key, nlohmann::json value) {
    Layout l = SmallLayout();
    l.metadata["channels"] = {{{"channel", 0}, {"range", 1}}};
    l.metadata[key] = std::move(value);
    return l;
  };
  const Layout base = with("start_utc", "2026-12-25T13:59:58.000000Z");
  // Each case differs from `base` in one respect that forbids continuing, and expects the message
  // to name just that, with the file's value and the run's.
  const struct {
    const char* what;
    Layout layout;
    const char* message;
  } cases[] = {
      {"another range", with("channels", {{{"channel", 0}, {"range", 3}}}),
       "(channels[0].range: 1 in the file, 3 in this run)"},
      {"a scale",
       with("channels", {{{"channel", 0}, {"range", 1}, {"gain", 2}}}),
       "(channels[0].gain: none in the file, 2 in this run)"},
      {"another device", with("device_id", 99),
       "(device_id: 4660 in the file, 99 in this run (another device))"},
  };
  TempDir dir;
  const std::string path = dir / "run.csv";
  {
    auto w = CreateCsv(path, base);
    w->Add(RowAt(0, 0));
    w->Finish({});
  }
  const std::string before = test::Text(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      AppendCsv(path, c.layout);
      ADD_FAILURE() << "taken";
    } catch (const LogError& e) {
      EXPECT_EQ(e.cause, LogError::Cause::kRefused);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
    // A refused append must not have touched the rows.
    EXPECT_EQ(test::Text(path), before);
  }
  // The same channels continue, and the run is a boundary in the events.
  auto w = AppendCsv(path, with("start_utc", "2026-12-26T08:00:00.000000Z"));
  // Finished without rows, so the one event expected below is the append's own.
  w->Finish({});
  const auto meta = nlohmann::json::parse(test::Text(SidecarPath(path)));
  ASSERT_EQ(meta["events"].size(), 1u);
  EXPECT_EQ(meta["events"][0]["kind"], "appended");
  // The detail is JSON kept as a string inside the metadata, hence the second parse.
  const auto run =
      nlohmann::json::parse(meta["events"][0]["detail"].get<std::string>());
  EXPECT_EQ(run["start_utc"], "2026-12-26T08:00:00.000000Z");
  // The file holds one row, seq 0, so the appended run begins at 1.
  EXPECT_EQ(run["first_seq"], 1);
}

TEST(CsvWriter, AppendRefusesALastRowItCannotContinue) {
  const std::string header = CsvHeader(SmallLayout()) + "\n";
  // A well-formed row comes before the overlong line, so it is the last line alone that causes the
  // refusal.
  const std::string row = CsvRow(SmallLayout(), RowAt(7, 0)) + "\n";
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"a last line longer than any row",
       header + row + std::string(70000, 'x') + "\n",
       "run.csv's last line is longer than 65536 bytes, so no row of a log"},
      {"a last line without an end longer than any row",
       header + row + std::string(70000, 'x'),
       "run.csv's last line is longer than 65536 bytes, so no row of a log"},
      {"a seq that is no number",
       header + "2026-12-25T13:59:58.000000Z,0.000000,,x7,1,,,,165,,1\n",
       "run.csv's last row has no whole number in its seq column (x7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Only the CSV text is put there, with no metadata beside it, so the refusal has to come from
    // the text itself.
    const std::string path = dir / "run.csv";
    { std::ofstream(path, std::ios::binary) << c.text; }
    try {
      AppendCsv(path, SmallLayout());
      ADD_FAILURE() << "taken";
    } catch (const LogError& e) {
      EXPECT_EQ(e.cause, LogError::Cause::kRefused);
      // The expected messages begin with the file's name; joined to the folder, they show that the
      // full path is told.
      EXPECT_NE(
          std::string(e.what()).find(std::string(dir.path()) + "/" + c.message),
          std::string::npos)
          << e.what();
    }
    EXPECT_EQ(test::Text(path), c.text);  // left as it was
  }
}

TEST(CsvWriter, FieldsWithCommasOrQuotesAreQuoted) {
  Layout l;
  l.values = {{"temp, inlet", "°C", true, 1}};
  // Skips the fixed columns by starting at the comma before the quoted name. The quotes enclose
  // the name together with its unit, as the comma in the name would otherwise split the field.
  EXPECT_EQ(CsvHeader(l).substr(CsvHeader(l).find(",\"temp")),
            ",\"temp, inlet [°C]\",\"temp, inlet_error [text]\"");
}

}  // namespace
}  // namespace tavix::recording
