// The HDF5 log: in the file, a group named after the device holds
//   rows    one element per sweep, a compound of the CSV's columns:
//           utc_time (string), monotonic, interval (NaN for the first
//           row), seq, then per value column a float64 (NaN when the
//           reading failed) and its error string (empty when it did not);
//           attribute "units" gives each field's unit in field order
//   gaps    start_utc, end_utc, start_monotonic, end_monotonic, reason
//   events  utc, monotonic, kind, detail
//   jitter  one element: intervals, target_s, median_s, p99_s, worst_s
//           (zeros until the run ends)
// and attributes for the identity, the start time, the tool's version and
// the channel settings. Datasets are chunked and deflate-compressed; the
// file is written in single-writer/multiple-reader mode (SWMR), so readers
// open it (h5py: swmr=True) while it grows, and after a crash it holds
// every row flushed before.
#pragma once

#include <memory>
#include <string>

#include "recording/writer.h"

namespace tavix::recording {

std::unique_ptr<Writer> CreateHdf5(const std::string& path,
                                   const Layout& layout);
std::unique_ptr<Writer> AppendHdf5(const std::string& path,
                                   const Layout& layout);

// Bytes kept of a text field; longer texts are cut there (the CSV's
// metadata keeps them whole).
inline constexpr std::size_t kHdf5ErrorBytes = 24;
// The times' unit (int64 fields), in each dataset's `units` attribute.
inline constexpr const char* kHdf5TimeUnit = "ns since 1970-01-01T00:00:00Z";
inline constexpr std::size_t kHdf5TextBytes = 200;

}  // namespace tavix::recording
