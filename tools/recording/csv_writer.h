// The CSV log: one row per sweep under a header that names every column
// with its unit ("ai0 [mV]"), readable by any CSV reader; beside it
// FILE.json holds what describes the run (the device's identity, the
// channels, the tool's version, the start time), its gap records and
// events, and at the end the interval's jitter.
#pragma once

#include <memory>
#include <string>

#include "recording/writer.h"

namespace tavix::recording {

std::unique_ptr<Writer> CreateCsv(const std::string& path,
                                  const Layout& layout);
std::unique_ptr<Writer> AppendCsv(const std::string& path,
                                  const Layout& layout);

// The header line, the text of one row, without the newline.
std::string CsvHeader(const Layout& layout);
std::string CsvRow(const Layout& layout, const Row& row);
// The metadata file beside a CSV file.
std::string SidecarPath(const std::string& csvPath);

}  // namespace tavix::recording
