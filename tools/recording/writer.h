// One log file of one device, in one format. Rows, gaps and events are kept
// in memory until Flush() writes them, whole, to the file; the caller
// flushes at least once a second. A writer never overwrites a file: it
// creates a new one or continues one of the same layout (--append).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording/jitter.h"
#include "recording/record.h"

namespace tavix::recording {

// A file that cannot be opened, or a write that failed. What reached the
// file before stays as it was (whole rows only).
struct LogError : std::runtime_error {
  enum class Cause { kRefused, kFolder, kDiskFull, kFileTooLarge, kIo };
  LogError(Cause c, const std::string& message)
      : std::runtime_error(message), cause(c) {}
  Cause cause;
};

// `what` ("cannot write run.csv") and the errno of the failure, as one
// sentence; a full disk and the file size limit say so in plain words.
LogError IoError(const std::string& what, int error);

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Add(const Row& row) = 0;
  virtual void Add(const Gap& gap) = 0;
  virtual void Add(const Event& event) = 0;
  // Everything added so far reaches the file (and the operating system's
  // cache; a crash of the logger then loses nothing of it). Throws LogError.
  virtual void Flush() = 0;
  // Flushes, records the run's summary in the file's metadata and closes.
  virtual void Finish(const JitterSummary& jitter) = 0;
  // The file's size with what is waiting to be flushed, and what `row`
  // would add to it (HDF5: before compression).
  virtual std::uint64_t Size() const = 0;
  virtual std::uint64_t RowSize(const Row& row) const = 0;
  // The sequence number after the file's last row: 0 for a new file, the
  // continuation of an appended one.
  virtual std::uint64_t NextSeq() const = 0;
  virtual const std::string& path() const = 0;
};

// A file format: its usual extension and how to create or continue a file.
struct Format {
  const char* name;       // "csv", "hdf5"
  const char* extension;  // ".csv", ".h5"
  // Create `path`, which must not exist; throws LogError.
  std::unique_ptr<Writer> (*create)(const std::string& path,
                                    const Layout& layout);
  // Continue `path`, which must exist with the same columns; throws
  // LogError.
  std::unique_ptr<Writer> (*append)(const std::string& path,
                                    const Layout& layout);
};

// Each format's row is in its writer's file (csv_writer.cpp, hdf5_writer.cpp).
extern const Format kCsvFormat;
#ifdef TAVIX_LOG_HDF5
extern const Format kHdf5Format;  // in a build with HDF5 only
#endif
// By name; nullptr for an unknown one or one this build lacks.
const Format* FindFormat(const std::string& name);
// The formats of this build, by name: "csv", and "hdf5" with HDF5.
std::vector<std::string> FormatNames();

}  // namespace tavix::recording
