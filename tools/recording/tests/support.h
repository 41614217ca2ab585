// Fixtures of the writers' tests: a temporary folder, rows of a small
// layout, a file's lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording/record.h"

namespace tavix::recording::test {

class TempDir {
 public:
  TempDir() {
    std::string t =
        (std::filesystem::temp_directory_path() / "tavix-log-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two analog inputs in millivolts and the digital inputs with a named line.
inline Layout SmallLayout() {
  Layout l;
  l.device = "COM3";
  l.values = {{"ai0", "mV", true, 3},
              {"ai1", "mV", true, -1},
              {"di", "bits", true, 0},
              {"pump", "0/1", false, 0}};
  l.metadata = {{"tool_version", "1.0.0"}, {"device_id", 4660}};
  return l;
}

// 2026-12-25T13:59:58Z plus `seconds`.
inline WallClock::time_point At(double seconds) {
  const auto base = WallClock::time_point(std::chrono::seconds(1798207198));
  return base + std::chrono::duration_cast<WallClock::duration>(
                    std::chrono::duration<double>(seconds));
}

inline Row RowAt(std::uint64_t seq, double seconds) {
  Row r;
  r.utc = At(seconds);
  r.monotonic = seconds;
  if (seq > 0) r.interval = 0.5;
  r.seq = seq;
  r.values = {{1234.5, ""}, {std::nullopt, "no-reply"}, {165, ""}, {1, ""}};
  return r;
}

// Row `seq` of a run sweeping every `step` seconds.
inline Row NthRow(std::uint64_t seq, double step) {
  return RowAt(seq, step * static_cast<double>(seq));
}

}  // namespace tavix::recording::test
