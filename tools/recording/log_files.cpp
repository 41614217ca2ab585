/*
 * Sends a device's rows, gaps and events to the current Writer and replaces that writer when a
 * rotation falls due. A row first gets its seq shifted, then is tested for rotation, and only then
 * written, so the row that triggers a rotation is the first one in the new file. A LogError while
 * adding a row or flushing sets broken_, and closing then drops the writer without finishing the
 * file.
 */
#include "recording/log_files.h"

#include "host/time_text.h"

namespace tavix::recording {
namespace {

constexpr int kNameAttempts = 100;  // files started within one second

struct PathParts {
  std::string stem;       // "logs/run"
  std::string extension;  // ".csv", or empty
};

PathParts Split(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot counts only inside the last path component and not as the character right after the
  // slash: "logs.d/run" (dot at 4, slash at 6) and "logs/.run" (dot at 5, slash at 4) both have no
  // extension.
  const bool hasExtension = dot != std::string::npos &&
                            (slash == std::string::npos || dot > slash + 1);
  if (!hasExtension) return {path, ""};
  return {path.substr(0, dot), path.substr(dot)};
}

}  // namespace

std::string WithLabel(const std::string& output, const std::string& label) {
  const PathParts p = Split(output);
  return p.stem + "-" + label + p.extension;
}

std::string RotatedName(const std::string& output, const std::string& stamp,
                        const Format& format, int attempt) {
  const PathParts p = Split(output);
  return p.stem + "-" + stamp +
         (attempt > 1 ? "_" + std::to_string(attempt) : "") +
         (p.extension.empty() ? format.extension : p.extension);
}

LogFiles::LogFiles(OutputPlan plan, Layout layout, WallClock::time_point start,
                   const Jitter* jitter)
    : plan_(std::move(plan)), layout_(std::move(layout)), jitter_(jitter) {
  if (plan_.append) {
    current_ = plan_.format->append(plan_.path, layout_);
    paths_.push_back(plan_.path);
  } else {
    Open(start);
  }
  // Read once, from the first file. Row numbers run on across rotations, since AddRow adds the
  // same base whichever file is current.
  seqBase_ = current_->NextSeq();
  if (plan_.rotation.kind == Rotation::Kind::kClock) {
    nextBoundary_ = NextBoundary(start, plan_.rotation.period);
  }
}

LogFiles::~LogFiles() {
  try {
    Close();
  } catch (const LogError&) {
    // Already reported by the caller's own Flush; nothing more to save.
  }
}

void LogFiles::Open(WallClock::time_point stamp) {
  if (plan_.rotation.kind == Rotation::Kind::kNone) {
    current_ = plan_.format->create(plan_.path, layout_);
  } else {
    // A refused name is tried again with _2, _3 and so on up to _100; a LogError of another cause
    // is thrown on at once, as a new name would not help.
    for (int attempt = 1;; ++attempt) {
      const std::string name = RotatedName(plan_.path, host::FileStamp(stamp),
                                           *plan_.format, attempt);
      try {
        current_ = plan_.format->create(name, layout_);
        break;
      } catch (const LogError& e) {
        if (e.cause != LogError::Cause::kRefused || attempt >= kNameAttempts) {
          throw;
        }
      }
    }
  }
  // Reached only once a writer exists, so a failed create leaves no name in paths_.
  paths_.push_back(current_->path());
  rowsInFile_ = 0;
}

bool LogFiles::RotationDue(const Row& row, WallClock::time_point clock) const {
  switch (plan_.rotation.kind) {
    case Rotation::Kind::kNone:
      return false;
    case Rotation::Kind::kClock:
      return clock >= nextBoundary_;
    case Rotation::Kind::kSize:
      // A file without rows takes any row, or one larger than the limit would start file after
      // file. With a limit of 1000 and 950 held, a row of 50 still fits and one of 60 rotates.
      return rowsInFile_ > 0 &&
             current_->Size() + current_->RowSize(row) > plan_.rotation.bytes;
  }
  return false;
}

void LogFiles::Add(Row row) {
  const WallClock::time_point clock = row.utc;
  Add(std::move(row), clock);
}

void LogFiles::Add(Row row, WallClock::time_point clock) {
  try {
    AddRow(std::move(row), clock);
  } catch (const LogError&) {
    broken_ = true;
    throw;
  }
}

void LogFiles::AddRow(Row row, WallClock::time_point clock) {
  // Done before the rotation test, so that RowSize measures the number that will be written.
  row.seq += seqBase_;
  if (current_ == nullptr) {
    throw LogError(LogError::Cause::kIo, "the log is closed");
  }
  if (RotationDue(row, clock)) {
    WallClock::time_point stamp = clock;
    if (plan_.rotation.kind == Rotation::Kind::kClock) {
      // Counted from the row's clock and not from the old boundary, so periods without rows make
      // no files. With 1h and a row at 14:20 the next boundary is 15:00 and the file is stamped
      // 14:00.
      nextBoundary_ = NextBoundary(clock, plan_.rotation.period);
      stamp = nextBoundary_ - plan_.rotation.period;
    }
    // If Open throws after this, current_ stays null: later rows fail as "the log is closed", and
    // gaps and events are dropped.
    Close();
    Open(stamp);
  }
  current_->Add(row);
  ++rowsInFile_;
  ++rows_;
}

void LogFiles::Add(const Gap& gap) {
  if (current_ != nullptr) current_->Add(gap);
}

void LogFiles::Add(const Event& event) {
  if (current_ != nullptr) current_->Add(event);
}

void LogFiles::Flush() {
  if (current_ == nullptr) return;
  try {
    current_->Flush();
  } catch (const LogError&) {
    broken_ = true;
    throw;
  }
}

void LogFiles::Close() {
  if (current_ == nullptr) return;
  // Taken out first, so that current_ is null even if Finish throws and a second Close, such as
  // the destructor's, does nothing.
  std::unique_ptr<Writer> w = std::move(current_);
  closedBytes_ += w->Size();
  // After a failed write nothing more is tried: the file keeps what it had.
  if (!broken_) {
    // The summary covers the run so far, not this file alone, as nothing here resets it. The
    // Jitter is the caller's and must outlive this object, whose destructor may still read it.
    w->Finish(jitter_ != nullptr ? jitter_->Summary() : JitterSummary{});
  }
}

std::uint64_t LogFiles::bytes() const {
  return closedBytes_ + (current_ != nullptr ? current_->Size() : 0);
}

const std::string& LogFiles::currentPath() const { return paths_.back(); }

}  // namespace tavix::recording
