// What a log costs on disk: bytes per row of CSV and HDF5 for one input, at
// 1 Hz (the logger flushes after every row) and at full rate (a flush every
// half second takes 500 rows), counted as the disk counts them (st_blocks)
// and as the file's size.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recording/writer.h"

namespace {

using tavix::recording::Format;
using tavix::recording::Layout;
using tavix::recording::Row;

struct Run {
  const char* name;
  int rows;
  int rowsPerFlush;
  double interval;
};

Row RowAt(int i, double interval) {
  Row r;
  r.utc = tavix::recording::WallClock::time_point(
              std::chrono::seconds(1798207198)) +
          std::chrono::microseconds(std::llround(i * interval * 1e6));
  r.monotonic = i * interval;
  if (i > 0) r.interval = interval + 1e-6 * (i % 7);
  r.seq = static_cast<std::uint64_t>(i);
  // A slow signal with the converter's last digits of noise.
  const double mv = 2500 + 800 * std::sin(i * interval / 60.0) +
                    0.3 * static_cast<double>((i * 7919) % 13);
  r.values.push_back({std::round(mv * 1000) / 1000, ""});
  return r;
}

void Measure(const Format& f, const Run& run, const std::string& folder) {
  Layout layout;
  layout.device = "COM3";
  layout.values = {{"ai0", "mV", true, 3}};
  layout.metadata = {{"tool_version", "bench"}, {"device_id", 4660}};
  const std::string path = folder + "/run" + f.extension;
  {
    auto w = f.create(path, layout);
    for (int i = 0; i < run.rows; ++i) {
      w->Add(RowAt(i, run.interval));
      if ((i + 1) % run.rowsPerFlush == 0) w->Flush();
    }
    w->Finish({});
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  const double rows = run.rows;
  std::printf("%-5s %-10s %7d rows: %8.1f bytes/row on disk, %8.1f in size\n",
              f.name, run.name, run.rows,
              static_cast<double>(st.st_blocks) * 512 / rows,
              static_cast<double>(st.st_size) / rows);
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".json");
}

}  // namespace

int main() {
  std::string folder =
      (std::filesystem::temp_directory_path() / "tavix-size-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const Run runs[] = {{"1 Hz", 600, 1, 1.0}, {"full rate", 60000, 500, 0.001}};
  for (const Run& run : runs) {
    Measure(tavix::recording::kCsvFormat, run, folder);
#ifdef TAVIX_LOG_HDF5
    Measure(tavix::recording::kHdf5Format, run, folder);
#endif
  }
  std::filesystem::remove_all(folder);
  return 0;
}
