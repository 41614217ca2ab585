// The files of one device's log: the first one created (or continued with
// --append), then, with a rotation, the next one at each clock boundary or
// size, named from the output's stem and the file's UTC start
// ("run-2026-12-25T14-00-00Z.csv"). Rows go to exactly one file: the one
// whose period holds the row's time, or the one the row still fits in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recording/jitter.h"
#include "recording/rotation.h"
#include "recording/writer.h"

namespace tavix::recording {

struct OutputPlan {
  std::string path;  // the output as given (with the device's label)
  const Format* format = &kCsvFormat;
  Rotation rotation;
  bool append = false;  // continue `path` (no rotation)
};

// "logs/run.csv" with label "COM3": "logs/run-COM3.csv".
std::string WithLabel(const std::string& output, const std::string& label);
// "logs/run.csv" and a stamp: "logs/run-2026-12-25T14-00-00Z.csv"; the
// format's extension when the output has none; `attempt` > 1 adds "_2"...
std::string RotatedName(const std::string& output, const std::string& stamp,
                        const Format& format, int attempt);

class LogFiles {
 public:
  // Opens the first file; throws LogError (nothing is left behind then).
  LogFiles(OutputPlan plan, Layout layout, WallClock::time_point start,
           const Jitter* jitter);
  ~LogFiles();  // closes the current file as Close() does, errors ignored

  // `row.seq` counts from 0 in this run; the file's continue an appended
  // file's. Throws LogError.
  void Add(Row row);
  // The same, rotating by `clock` instead of the row's time (rows dated by
  // another machine's clock).
  void Add(Row row, WallClock::time_point clock);
  void Add(const Gap& gap);
  void Add(const Event& event);
  void Flush();
  // Records the jitter and closes the current file.
  void Close();

  const std::string& currentPath() const;
  const std::vector<std::string>& paths() const { return paths_; }
  std::uint64_t rows() const { return rows_; }
  // The files' sizes together, with what waits to be flushed.
  std::uint64_t bytes() const;

 private:
  void Open(WallClock::time_point stamp);
  void AddRow(Row row, WallClock::time_point clock);
  bool RotationDue(const Row& row, WallClock::time_point clock) const;

  const OutputPlan plan_;
  const Layout layout_;
  const Jitter* jitter_;
  std::unique_ptr<Writer> current_;
  std::vector<std::string> paths_;
  std::uint64_t seqBase_ = 0;
  std::uint64_t rowsInFile_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t closedBytes_ = 0;  // of the files before the current one
  bool broken_ = false;            // a write failed
  WallClock::time_point nextBoundary_;
};

}  // namespace tavix::recording
