/*
 * Writes a recording as a CSV file with a JSON sidecar beside it that holds the metadata, gaps,
 * events and closing summary. CreateCsv() starts a new pair and AppendCsv() continues an old one
 * after checking that it fits; both hand an open descriptor to a CsvWriter. Rows gather in memory
 * and sidecar changes in a JSON object until Flush() writes them out, rows first. The header and
 * row builders must agree on the columns, since appending compares the header and reads the
 * sequence number back from the last row.
 */
#include "recording/csv_writer.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "host/time_text.h"
#include "recording/file_access.h"
#include "recording/metadata.h"

namespace tavix::recording {
namespace {

constexpr std::size_t kMaxSidecar = 64u << 20;  // gap records of years
constexpr std::size_t kEndsWindow = 1u << 16;   // longer than any row

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a
// line break.
std::string Field(const std::string& text) {
  // A field with none of these characters goes out as it is; otherwise it is wrapped in quotes and
  // inner quotes are doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// With decimals of 0 or more the number is fixed, so 3.14159 with 2 gives 3.14. A negative count
// selects the shortest text that reads back as the same double.
std::string Number(double v, int decimals) {
  char text[64];
  if (decimals >= 0) {
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
  }
  const auto r = std::to_chars(text, text + sizeof text, v);
  // to_chars() writes no terminating zero, so the length has to come from r.ptr.
  return std::string(text, r.ptr);
}

// Owns the descriptor from construction on. Its destructor only closes the file: rows and sidecar
// changes since the last Flush() are lost unless the caller flushes or finishes first.
class CsvWriter : public Writer {
 public:
  CsvWriter(std::string path, Layout layout, int fd, std::uint64_t size,
            std::uint64_t nextSeq, nlohmann::json sidecar)
      : path_(std::move(path)),
        layout_(std::move(layout)),
        fd_(fd),
        written_(size),
        nextSeq_(nextSeq),
        sidecar_(std::move(sidecar)) {}
  ~CsvWriter() override {
    if (fd_ >= 0) CloseFile(fd_);
  }

  void Add(const Row& row) override {
    pending_ += CsvRow(layout_, row);
    pending_ += '\n';
    nextSeq_ = row.seq + 1;
  }
  void Add(const Gap& gap) override {
    sidecar_["gaps"].push_back(ToJson(gap));
    sidecarDirty_ = true;
  }
  void Add(const Event& event) override {
    sidecar_["events"].push_back(ToJson(event));
    sidecarDirty_ = true;
  }

  // Rows go first, so next_seq in the sidecar never runs ahead of the rows written. It can lag, as
  // rows alone do not mark the sidecar dirty; AppendCsv() therefore takes the number from the last
  // row.
  void Flush() override {
    CheckStillNamed(fd_, path_);
    if (!pending_.empty()) {
      WriteLines(fd_, pending_, path_);
      written_ += pending_.size();
      pending_.clear();
    }
    if (sidecarDirty_) {
      sidecar_["next_seq"] = nextSeq_;
      ReplaceFile(SidecarPath(path_), sidecar_.dump(2) + "\n");
      // Cleared only after the replacement succeeded, so a failed one is tried again at the next
      // Flush().
      sidecarDirty_ = false;
    }
  }

  void Finish(const JitterSummary& jitter) override {
    sidecar_["jitter"] = ToJson(jitter);
    sidecar_["finished"] = true;
    sidecarDirty_ = true;
    Flush();
    CloseFile(fd_);
    // Tells the destructor that the file is closed already. If Flush() throws, the descriptor is
    // still set and the destructor closes it.
    fd_ = -1;
  }

  std::uint64_t Size() const override { return written_ + pending_.size(); }
  // Formats the row just as Add() does and counts its line break, so it is exactly what Size()
  // would grow by.
  std::uint64_t RowSize(const Row& row) const override {
    return CsvRow(layout_, row).size() + 1;
  }
  std::uint64_t NextSeq() const override { return nextSeq_; }
  const std::string& path() const override { return path_; }

 private:
  const std::string path_;
  const Layout layout_;
  int fd_;
  std::uint64_t written_;
  std::uint64_t nextSeq_;
  std::string pending_;
  nlohmann::json sidecar_;
  bool sidecarDirty_ = false;
};

nlohmann::json NewSidecar(const std::string& path, const Layout& layout) {
  nlohmann::json j = layout.metadata;
  // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so the whole path is kept:
  // both /data/run.csv and run.csv give run.csv.
  j["file"] = path.substr(path.find_last_of('/') + 1);
  j["device"] = layout.device;
  j["columns"] = ColumnsJson(layout);
  j["gaps"] = nlohmann::json::array();
  j["events"] = nlohmann::json::array();
  j["finished"] = false;
  return j;
}

}  // namespace

std::string SidecarPath(const std::string& csvPath) {
  return csvPath + ".json";
}

std::string CsvHeader(const Layout& layout) {
  std::string line;
  for (const auto& c : ColumnsJson(layout)) {
    if (!line.empty()) line += ',';
    line += Field(c["name"].get<std::string>() + " [" +
                  c["unit"].get<std::string>() + "]");
  }
  return line;
}

// AppendCsv() finds the sequence number as the fourth field, so the first four must keep their
// order and stay free of commas. A missing interval or number leaves its field empty but keeps its
// comma.
std::string CsvRow(const Layout& layout, const Row& row) {
  std::string line = host::IsoUtc(row.utc);
  line += ',';
  line += host::SecondsText(row.monotonic);
  line += ',';
  if (row.interval) line += host::SecondsText(*row.interval);
  line += ',';
  line += std::to_string(row.seq);
  for (std::size_t i = 0; i < layout.values.size(); ++i) {
    const Value& v = row.values[i];
    line += ',';
    if (v.number) line += Number(*v.number, layout.values[i].decimals);
    // Decided by the layout and not by the row, so every row has as many fields as the header.
    if (layout.values[i].hasError) {
      line += ',';
      line += Field(v.error);
    }
  }
  return line;
}

std::unique_ptr<Writer> CreateCsv(const std::string& path,
                                  const Layout& layout) {
  const std::string sidecar = SidecarPath(path);
  const int fd = CreateNew(path);
  // Checked after the CSV was created, so a refusal removes that new file but leaves the sidecar
  // found there.
  if (Exists(sidecar)) {
    CloseFile(fd);
    RemoveFile(path);
    throw LogError(LogError::Cause::kRefused,
                   sidecar +
                       " exists and is left as it is; give another "
                       "--output");
  }
  try {
    ReplaceFile(sidecar, NewSidecar(path, layout).dump(2) + "\n");
    const std::string header = CsvHeader(layout) + "\n";
    WriteLines(fd, header, path);
    // The header is written here, not buffered: its size counts.
    return std::make_unique<CsvWriter>(path, layout, fd, header.size(), 0,
                                       NewSidecar(path, layout));
  } catch (...) {
    // Both files were made by this call, so both may go.
    CloseFile(fd);
    RemoveFile(path);
    RemoveFile(sidecar);
    throw;
  }
}

std::unique_ptr<Writer> AppendCsv(const std::string& path,
                                  const Layout& layout) {
  const int fd = OpenExisting(path);
  try {
    const Ends ends = ReadEnds(fd, path, kEndsWindow);
    const std::string header = CsvHeader(layout);
    // Compared before the file is cut below, so a file with other columns is not changed.
    if (ends.first != header) {
      throw LogError(LogError::Cause::kRefused,
                     path +
                         " has other columns than this run would write "
                         "(its header: " +
                         ends.first.substr(0, 200) +
                         "); it is left as it is: give another --output");
    }
    // A line cut short by a crash is dropped: the file holds whole rows.
    CutFile(fd, ends.wholeSize, path);
    std::uint64_t next = 0;
    if (ends.last != ends.first) {
      // The fourth field of the last row is its sequence number.
      std::size_t at = 0;
      // Steps past three commas: in "t,1.5,,41,7" it stops at index 7, the text up to the next
      // comma is 41, and the run goes on with 42.
      for (int i = 0; i < 3 && at != std::string::npos; ++i) {
        at = ends.last.find(',', at);
        if (at != std::string::npos) ++at;
      }
      const std::size_t end =
          at == std::string::npos ? at : ends.last.find(',', at);
      std::uint64_t last = 0;
      const char* first = ends.last.data() + (at == std::string::npos ? 0 : at);
      const char* stop =
          at == std::string::npos
              ? first
              : ends.last.data() +
                    (end == std::string::npos ? ends.last.size() : end);
      const auto parsed = std::from_chars(first, stop, last);
      // The whole field must be a number: an empty one, 41x or one too large for 64 bits is
      // refused.
      if (at == std::string::npos || parsed.ec != std::errc() ||
          parsed.ptr != stop || first == stop) {
        throw LogError(LogError::Cause::kRefused,
                       path +
                           "'s last row has no whole number in its seq "
                           "column (" +
                           std::string(first, stop).substr(0, 40) +
                           "); it is left as it is");
      }
      next = last + 1;
    }
    // Stands in when the CSV has no sidecar; an existing one replaces it entirely, so its gaps and
    // events carry on.
    nlohmann::json sidecar = NewSidecar(path, layout);
    const std::string sidecarPath = SidecarPath(path);
    if (Exists(sidecarPath)) {
      try {
        sidecar =
            nlohmann::json::parse(ReadSmallFile(sidecarPath, kMaxSidecar));
      } catch (const nlohmann::json::exception& e) {
        throw LogError(LogError::Cause::kRefused,
                       sidecarPath + " is not valid JSON (" + e.what() +
                           "); it is left as it is");
      }
    }
    const std::string mismatch = AppendMismatch(sidecar, layout.metadata);
    if (!mismatch.empty()) {
      throw LogError(LogError::Cause::kRefused,
                     path + " is a log of other channels or another device (" +
                         mismatch +
                         "); it is left as it is: give another "
                         "--output");
    }
    // push_back() on a missing key makes a new array, so the first append needs no special case.
    sidecar["appended_utc"].push_back(layout.metadata.value("start_utc", ""));
    sidecar["events"].push_back(ToJson(AppendedRun(layout.metadata, next)));
    sidecar["finished"] = false;
    ReplaceFile(sidecarPath, sidecar.dump(2) + "\n");
    return std::make_unique<CsvWriter>(path, layout, fd, ends.wholeSize, next,
                                       std::move(sidecar));
  } catch (...) {
    // Only closes: unlike in CreateCsv(), the files were there before and must not be removed.
    CloseFile(fd);
    throw;
  }
}

const Format kCsvFormat{"csv", ".csv", CreateCsv, AppendCsv};

}  // namespace tavix::recording
