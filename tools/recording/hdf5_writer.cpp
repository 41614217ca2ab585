/*
 * Writes a recording as an HDF5 file with one group per device holding four tables: rows, gaps,
 * events and jitter. CreateHdf5 builds the whole structure and its attributes before switching to
 * SWMR, because nothing new can be added to the file afterwards; AppendHdf5 reopens such a file
 * once its metadata and column types match. Both return an Hdf5Writer, whose Add methods pack into
 * memory and whose Flush moves the waiting rows to the file. Finish replaces the jitter row,
 * flushes and closes, so it must be the last writing call.
 */
#include "recording/hdf5_writer.h"

#include <unistd.h>

#include <cmath>

#include "host/time_text.h"
#include "recording/file_access.h"
#include "recording/hdf5_table.h"
#include "recording/metadata.h"

namespace tavix::recording {
namespace {

using hdf5::Field;
using hdf5::Handle;
using hdf5::Table;
using Kind = Field::Kind;

// Rows per chunk for gaps and events. A gap takes 4 * 8 + 200 = 232 bytes, so its chunk is 14848
// bytes; an event takes 240, which makes 15360.
constexpr hsize_t kEventChunk = 64;
// Chunks are written in place, uncompressed: under SWMR a compressed chunk
// rewritten at each flush takes a new place in the file and its old one is
// not given back (about 5 kB a row at 1 Hz). Small, so that a short log
// holds little unused space.
constexpr std::size_t kRowChunkBytes = 8 * 1024;

// A time as a reader computes with it: nanoseconds since the Unix epoch.
std::int64_t UnixNanoseconds(WallClock::time_point t) {
  // A signed 64-bit count of nanoseconds reaches to the year 2262.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             t.time_since_epoch())
      .count();
}

// The order is shared with Hdf5Writer::Add for a Row, which must pack exactly these fields, and
// Table::Open compares it with the stored type. Two value columns, one of them with an error text,
// give 4 * 8 + 8 + 24 + 8 = 72 bytes a row.
std::vector<Field> RowFields(const Layout& layout) {
  std::vector<Field> f = {{kUtcColumn.name, Kind::kInt64},
                          {kMonotonicColumn.name, Kind::kFloat64},
                          {kIntervalColumn.name, Kind::kFloat64},
                          {kSeqColumn.name, Kind::kUint64}};
  for (const ValueColumn& v : layout.values) {
    f.push_back({v.name, Kind::kFloat64});
    if (v.hasError) {
      f.push_back({ErrorColumnName(v), Kind::kText, kHdf5ErrorBytes});
    }
  }
  return f;
}

// Add for a Gap packs in this order: both wall-clock times first, then both monotonic ones. A
// change here changes the stored type, and files written before it are then refused for appending.
const std::vector<Field> kGapFields = {{"start_utc", Kind::kInt64},
                                       {"end_utc", Kind::kInt64},
                                       {"start_monotonic", Kind::kFloat64},
                                       {"end_monotonic", Kind::kFloat64},
                                       {"reason", Kind::kText, kHdf5TextBytes}};
const std::vector<Field> kEventFields = {
    {"utc", Kind::kInt64},
    {"monotonic", Kind::kFloat64},
    {"kind", Kind::kText, kHdf5ErrorBytes},
    {"detail", Kind::kText, kHdf5TextBytes}};
// Both CreateHdf5, for its row of zeros, and Finish pack these fields in this order, 40 bytes in
// all.
const std::vector<Field> kJitterFields = {{"intervals", Kind::kUint64},
                                          {"target_s", Kind::kFloat64},
                                          {"median_s", Kind::kFloat64},
                                          {"p99_s", Kind::kFloat64},
                                          {"worst_s", Kind::kFloat64}};

// SWMR writing needs the file structures of the newer format, so both creating and reopening use
// this access list.
Handle LatestFormat() {
  Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  return fapl;
}

// The library's own error printing off, for the calling thread: every
// failure becomes a LogError. And no clean-up at exit: every file is closed
// before, and one whose close failed (a full disk) would crash HDF5's
// clean-up (1.10). Before any other HDF5 call, as it must be.
void Quiet() {
  H5dont_atexit();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

void WriteMetadata(hid_t group, const Table& rows, const Layout& layout,
                   const std::string& path) {
  hdf5::SetAttribute(group, "device", layout.device, path);
  // The complete metadata as one JSON text; AppendHdf5 parses this attribute to compare a log with
  // the new run.
  hdf5::SetAttribute(group, "metadata", layout.metadata.dump(), path);
  // Each entry is also stored on its own for readers. Integers are tested before numbers in
  // general, as is_number holds for them too. Null entries are left out, and booleans, arrays and
  // objects are stored as JSON text.
  for (const auto& [key, value] : layout.metadata.items()) {
    if (value.is_string()) {
      hdf5::SetAttribute(group, key, value.get<std::string>(), path);
    } else if (value.is_number_integer()) {
      hdf5::SetAttribute(group, key, value.get<std::int64_t>(), path);
    } else if (value.is_number()) {
      hdf5::SetAttribute(group, key, value.get<double>(), path);
    } else if (!value.is_null()) {
      hdf5::SetAttribute(group, key, value.dump(), path);
    }
  }
  std::vector<std::string> units;
  for (const auto& c : ColumnsJson(layout)) units.push_back(c["unit"]);
  units[0] = kHdf5TimeUnit;  // the CSV's text, a number here
  hdf5::SetAttribute(rows.dataset(), "units", units, path);
}

// Each field's unit, as the rows have theirs.
void SetUnits(const Table& t, const std::vector<Field>& fields,
              const std::string& path) {
  // For the gaps this gives the time unit twice, "s" twice and "text" once, in field order.
  std::vector<std::string> units;
  for (const Field& f : fields) {
    units.push_back(f.kind == Kind::kInt64     ? kHdf5TimeUnit
                    : f.kind == Kind::kFloat64 ? "s"
                                               : "text");
  }
  hdf5::SetAttribute(t.dataset(), "units", units, path);
}

// Holds the open file, its group and the four tables. Added records exist only in memory until
// Flush, so a crash loses what was added since the last one.
class Hdf5Writer : public Writer {
 public:
  Hdf5Writer(std::string path, Layout layout, Handle file, Handle group,
             Table rows, Table gaps, Table events, Table jitter)
      : path_(std::move(path)),
        layout_(std::move(layout)),
        file_(std::move(file)),
        group_(std::move(group)),
        rows_(std::move(rows)),
        gaps_(std::move(gaps)),
        events_(std::move(events)),
        jitter_(std::move(jitter)),
        nextSeq_(rows_.rows() == 0
                     ? 0
                     : rows_.ReadUint64(rows_.rows() - 1, kSeqColumn.name) + 1),
        rowBytes_(hdf5::RowBytes(RowFields(layout_))) {}

  // Packs in the order of RowFields. A missing interval or reading becomes NaN, and `row.values`
  // must hold an entry for each value column of the layout.
  void Add(const Row& row) override {
    hdf5::RowPacker p = rows_.Add();
    p.Int64(UnixNanoseconds(row.utc));
    p.Float64(row.monotonic);
    p.Float64(row.interval ? *row.interval : NAN);
    p.Uint64(row.seq);
    for (std::size_t i = 0; i < layout_.values.size(); ++i) {
      const Value& v = row.values[i];
      p.Float64(v.number ? *v.number : NAN);
      // The text is packed for good readings too, since the column exists in every row and
      // skipping it would shift the rest.
      if (layout_.values[i].hasError) p.Text(v.error, kHdf5ErrorBytes);
    }
    nextSeq_ = row.seq + 1;
  }
  void Add(const Gap& gap) override {
    hdf5::RowPacker p = gaps_.Add();
    p.Int64(UnixNanoseconds(gap.startUtc));
    p.Int64(UnixNanoseconds(gap.endUtc));
    p.Float64(gap.startMonotonic);
    p.Float64(gap.endMonotonic);
    p.Text(gap.reason, kHdf5TextBytes);
  }
  void Add(const Event& event) override {
    hdf5::RowPacker p = events_.Add();
    p.Int64(UnixNanoseconds(event.utc));
    p.Float64(event.monotonic);
    p.Text(event.kind, kHdf5ErrorBytes);
    p.Text(event.detail, kHdf5TextBytes);
  }

  void Flush() override {
    Quiet();  // HDF5's error settings are per thread
    void* handle = nullptr;
    // With HDF5's default file driver the handle points to the file descriptor. The check comes
    // before the tables are flushed, so if it throws, their rows are still waiting.
    if (H5Fget_vfd_handle(file_.get(), H5P_DEFAULT, &handle) >= 0 &&
        handle != nullptr) {
      CheckStillNamed(*static_cast<int*>(handle), path_);
    }
    // Each table empties its own buffer on success. If one throws, the later ones keep their rows,
    // and a repeated Flush does not write the finished ones twice.
    rows_.Flush();
    gaps_.Flush();
    events_.Flush();
  }

  void Finish(const JitterSummary& s) override {
    Quiet();
    hdf5::RowPacker p = jitter_.Add();
    p.Uint64(s.intervals);
    p.Float64(s.target);
    p.Float64(s.median);
    p.Float64(s.p99);
    p.Float64(s.worst);
    // Replaces row 0, which CreateHdf5 wrote as zeros; in a continued file, the summary of the
    // earlier run is replaced.
    jitter_.Overwrite();
    Flush();
    // HDF5 by default keeps a file open while objects in it are, so the datasets and the group are
    // closed first. Closing the file then does the real work and can report its failure.
    for (Table* t : {&rows_, &gaps_, &events_, &jitter_}) t->Close();
    errno = 0;
    group_.Reset();
    if (!file_.Reset()) {
      hdf5::Check(-1, "close the file", path_);
    }
  }

  // The rows' bytes: what a size limit is about.
  std::uint64_t Size() const override {
    // Counts waiting rows as well as written ones: 100 written and 5 waiting at 72 bytes make
    // 7560. Gaps, events and HDF5's own structures are not included.
    return (rows_.rows() + rows_.pendingRows()) * rowBytes_;
  }
  // The same for any row, since texts are padded or cut to a fixed length.
  std::uint64_t RowSize(const Row&) const override { return rowBytes_; }
  std::uint64_t NextSeq() const override { return nextSeq_; }
  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  Layout layout_;
  // Declared before the group and the tables, so destruction closes it after them.
  Handle file_;
  Handle group_;
  Table rows_, gaps_, events_, jitter_;
  std::uint64_t nextSeq_;
  std::size_t rowBytes_;
};

}  // namespace

std::unique_ptr<Writer> CreateHdf5(const std::string& path,
                                   const Layout& layout) {
  Quiet();
  CloseFile(CreateNew(path));  // claims the name: no other file is replaced
  // The name is claimed outside the try, so failing to claim it never deletes a file that was
  // already there. From here on the file is this call's own and is removed on any error, after the
  // handles inside the block have closed.
  try {
    Handle fapl = LatestFormat();
    errno = 0;
    Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()),
                H5Fclose);
    hdf5::Check(file.get(), "create the file", path);
    Handle group(H5Gcreate2(file.get(), layout.device.c_str(), H5P_DEFAULT,
                            H5P_DEFAULT, H5P_DEFAULT),
                 H5Gclose);
    hdf5::Check(group.get(), "create the group " + layout.device, path);
    const std::vector<Field> fields = RowFields(layout);
    // A row of 72 bytes gives 8192 / 72 = 113 rows a chunk; one of 1000 bytes would give 8 and is
    // raised to 16.
    const hsize_t chunk =
        std::max<hsize_t>(16, kRowChunkBytes / hdf5::RowBytes(fields));
    Table rows = Table::Create(group.get(), "rows", fields, chunk, path);
    Table gaps =
        Table::Create(group.get(), "gaps", kGapFields, kEventChunk, path);
    Table events =
        Table::Create(group.get(), "events", kEventFields, kEventChunk, path);
    Table jitter = Table::Create(group.get(), "jitter", kJitterFields, 1, path);
    // Table::Overwrite does not extend the dataset, so this row must exist before Finish.
    hdf5::RowPacker zero = jitter.Add();  // zeros until the run's end
    zero.Uint64(0);
    for (int i = 0; i < 4; ++i) zero.Float64(0);
    jitter.Flush();
    WriteMetadata(group.get(), rows, layout, path);
    SetUnits(gaps, kGapFields, path);
    SetUnits(events, kEventFields, path);
    errno = 0;
    // Must follow the creation of all datasets and attributes, which SWMR mode forbids.
    hdf5::Check(H5Fstart_swmr_write(file.get()), "start SWMR writing", path);
    return std::make_unique<Hdf5Writer>(
        path, layout, std::move(file), std::move(group), std::move(rows),
        std::move(gaps), std::move(events), std::move(jitter));
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

std::unique_ptr<Writer> AppendHdf5(const std::string& path,
                                   const Layout& layout) {
  Quiet();
  if (!Exists(path)) CloseFile(OpenExisting(path));  // the plain message
  Handle fapl = LatestFormat();
  errno = 0;
  Handle file(
      H5Fopen(path.c_str(), H5F_ACC_RDWR | H5F_ACC_SWMR_WRITE, fapl.get()),
      H5Fclose);
  if (file.get() < 0) {
    throw LogError(LogError::Cause::kRefused,
                   path +
                       " cannot be continued: not an HDF5 file, or one "
                       "still open for writing (after a crash, h5clear -s "
                       "--increment " +
                       path + " makes it whole again)");
  }
  errno = 0;
  Handle group(H5Gopen2(file.get(), layout.device.c_str(), H5P_DEFAULT),
               H5Gclose);
  if (group.get() < 0) {
    throw LogError(
        LogError::Cause::kRefused,
        path + " holds no log of " + layout.device + "; it is left as it is");
  }
  // Parsing without exceptions: an absent or unreadable attribute arrives as empty text, is
  // discarded as JSON, and is compared as an empty object.
  const nlohmann::json before = nlohmann::json::parse(
      hdf5::ReadTextAttribute(group.get(), "metadata"), nullptr, false);
  const std::string mismatch =
      AppendMismatch(before.is_discarded() ? nlohmann::json::object() : before,
                     layout.metadata);
  if (!mismatch.empty()) {
    throw LogError(LogError::Cause::kRefused,
                   path + " is a log of other channels or another device (" +
                       mismatch +
                       "); it is left as it is: give another --output");
  }
  // Each Open also compares column names and types, so different value columns are refused here
  // before anything is written.
  Table rows = Table::Open(group.get(), "rows", RowFields(layout), path);
  Table gaps = Table::Open(group.get(), "gaps", kGapFields, path);
  Table events = Table::Open(group.get(), "events", kEventFields, path);
  Table jitter = Table::Open(group.get(), "jitter", kJitterFields, path);
  auto w = std::make_unique<Hdf5Writer>(
      path, layout, std::move(file), std::move(group), std::move(rows),
      std::move(gaps), std::move(events), std::move(jitter));
  // Needs the writer's NextSeq, hence after construction; like other records it waits for the
  // first Flush.
  w->Add(AppendedRun(layout.metadata, w->NextSeq()));  // the run's boundary
  return w;
}

const Format kHdf5Format{"hdf5", ".h5", CreateHdf5, AppendHdf5};

}  // namespace tavix::recording
