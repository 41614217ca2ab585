/*
 * Drives LogFiles with rows at made-up times and then reads the folder back, to show that
 * splitting or continuing a log neither loses, doubles nor renumbers a row wrongly. A plan gives
 * the path, format, rotation and whether to append; the rows' own times decide the clock splits.
 * Each log lives in a block of its own, because its destructor finishes the last file before the
 * files are read.
 */
#include "recording/log_files.h"

#include <gtest/gtest.h>

#include <set>

#include "recording/csv_writer.h"
#include "recording/tests/support.h"

namespace tavix::recording {
namespace {

using test::Lines;
using test::RowAt;
using test::TempDir;

// The sequence numbers of every row in `files`, in file order, each file's
// header checked.
std::vector<std::uint64_t> SeqsIn(const TempDir& dir,
                                  const std::vector<std::string>& files) {
  std::vector<std::uint64_t> seqs;
  for (const std::string& f : files) {
    const auto lines = Lines(dir / f);
    EXPECT_FALSE(lines.empty()) << f;
    if (lines.empty()) continue;
    EXPECT_EQ(lines[0], CsvHeader(test::SmallLayout())) << f;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // Each find steps past one comma, so after three of them `at` is the start of the fourth
      // field, the sequence number; stoull stops at the comma behind it.
      std::size_t at = 0;
      for (int k = 0; k < 3; ++k) at = lines[i].find(',', at) + 1;
      seqs.push_back(std::stoull(lines[i].substr(at)));
    }
  }
  return seqs;
}

// Matches the last four characters, so the metadata in run.csv.json is left out.
std::vector<std::string> CsvFiles(const TempDir& dir) {
  std::vector<std::string> csv;
  for (const std::string& f : dir.Files()) {
    if (f.size() > 4 && f.substr(f.size() - 4) == ".csv") csv.push_back(f);
  }
  return csv;
}

TEST(LogFiles, ClockRotationSplitsAtTheBoundaryWithoutLossOrDoubles) {
  TempDir dir;
  Jitter jitter(0.5);
  OutputPlan plan{dir / "run.csv", &kCsvFormat, ParseRotation("1min"), false};
  {
    LogFiles log(plan, test::SmallLayout(), test::At(0), &jitter);
    // 13:59:58.0 .. 14:01:02.0 every 0.5 s: the rows at 14:00:00.0 and
    // 14:01:00.0 open the next files.
    for (std::uint64_t i = 0; i <= 128; ++i) {
      log.Add(test::NthRow(i, 0.5));
      // Row 4 falls on 14:00:00 and row 124 on 14:01:00, neither right after a flush. Rows 1 to 3
      // and 121 to 123 are thus still unflushed when their file is closed, and must be in it all
      // the same.
      if (i % 10 == 0) log.Flush();
    }
    EXPECT_EQ(log.paths().size(), 3u);
    EXPECT_EQ(log.rows(), 129u);
  }
  const auto files = CsvFiles(dir);
  ASSERT_EQ(files, (std::vector<std::string>{"run-2026-12-25T13-59-58Z.csv",
                                             "run-2026-12-25T14-00-00Z.csv",
                                             "run-2026-12-25T14-01-00Z.csv"}));
  EXPECT_EQ(Lines(dir / files[0]).size(), 1u + 4u);  // 58.0 .. 59.5
  EXPECT_EQ(Lines(dir / files[1])[1].substr(0, 27),
            "2026-12-25T14:00:00.000000Z");
  const auto seqs = SeqsIn(dir, files);
  ASSERT_EQ(seqs.size(), 129u);
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i);
  // Each file is finished with its metadata.
  for (const std::string& f : files) {
    EXPECT_EQ(
        nlohmann::json::parse(test::Text(dir / (f + ".json")))["finished"],
        true);
  }
}

TEST(LogFiles, SizeRotationKeepsEveryFileWithinTheLimit) {
  TempDir dir;
  OutputPlan plan{dir / "run", &kCsvFormat, ParseRotation("2KB"), false};
  {
    LogFiles log(plan, test::SmallLayout(), test::At(0), nullptr);
    // The 100 rows span only 0.1 s, so all the files carry the same second in their names and need
    // the numbered suffix.
    for (std::uint64_t i = 0; i < 100; ++i) log.Add(test::NthRow(i, 0.001));
  }
  const auto files = CsvFiles(dir);
  ASSERT_GE(files.size(), 4u);
  // Files started within one second take _2, _3, ... and sort in order.
  EXPECT_EQ(files[0], "run-2026-12-25T13-59-58Z.csv");
  EXPECT_EQ(files[1], "run-2026-12-25T13-59-58Z_2.csv");
  // 2KB is 2000 bytes, and the header line counts towards them.
  for (const std::string& f : files) {
    EXPECT_LE(test::Text(dir / f).size(), 2000u) << f;
  }
  // Shorter names first, then by text: a plain text sort would put _10 before _2, and the sequence
  // numbers would seem out of order.
  std::vector<std::string> ordered = files;
  std::sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  const auto seqs = SeqsIn(dir, ordered);
  ASSERT_EQ(seqs.size(), 100u);
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i);
}

TEST(LogFiles, AppendContinuesTheSequenceAndAnOpenFailureLeavesNothing) {
  TempDir dir;
  OutputPlan plan{dir / "run.csv", &kCsvFormat, {}, false};
  {
    LogFiles log(plan, test::SmallLayout(), test::At(0), nullptr);
    for (std::uint64_t i = 0; i < 3; ++i) log.Add(test::NthRow(i, 1));
  }
  // run.csv exists by now and the plan does not append, so the constructor itself must throw.
  EXPECT_THROW(LogFiles(plan, test::SmallLayout(), test::At(9), nullptr),
               LogError);
  plan.append = true;
  {
    LogFiles log(plan, test::SmallLayout(), test::At(10), nullptr);
    // These rows come numbered 0 and 1 again; the log renumbers them 3 and 4, after the three rows
    // in the file.
    for (std::uint64_t i = 0; i < 2; ++i)
      log.Add(RowAt(i, 10 + static_cast<double>(i)));
  }
  EXPECT_EQ(SeqsIn(dir, {"run.csv"}),
            (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  plan.path = dir / "missing/run.csv";
  plan.append = false;
  EXPECT_THROW(LogFiles(plan, test::SmallLayout(), test::At(0), nullptr),
               LogError);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"run.csv", "run.csv.json"}));
}

TEST(LogFiles, NamesFromTheOutput) {
  EXPECT_EQ(WithLabel("logs/run.csv", "COM3"), "logs/run-COM3.csv");
  // The only dot is in the folder's name, so it starts no extension and the label goes at the end.
  EXPECT_EQ(WithLabel("logs.d/run", "ttyUSB0"), "logs.d/run-ttyUSB0");
  EXPECT_EQ(RotatedName("logs.d/run", "2026-12-25T14-00-00Z", kHdf5Format, 1),
            "logs.d/run-2026-12-25T14-00-00Z.h5");
  // The output's extension gives way to the format's, and a count above 1 is appended: 3 gives _3,
  // where 1 adds nothing.
  EXPECT_EQ(RotatedName("run.csv", "S", kCsvFormat, 3), "run-S_3.csv");
  // A dot that begins the file name is part of the name, not the start of an extension.
  EXPECT_EQ(RotatedName("/a/.hidden", "S", kCsvFormat, 1), "/a/.hidden-S.csv");
}

}  // namespace
}  // namespace tavix::recording
