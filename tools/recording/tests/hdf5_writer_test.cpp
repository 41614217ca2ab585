/*
 * Writes small HDF5 logs through the recording writers and reads them back with the HDF5 C
 * library, so the checks do not depend on the writer's own view of the file. Each look opens the
 * path afresh in SWMR mode, also while a writer still has it open. The append checks run on the
 * file that an earlier, finished writer left, so the order of their blocks matters.
 */
#include "recording/hdf5_writer.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>

#include "recording/tests/support.h"

namespace tavix::recording {
namespace {

using test::RowAt;
using test::SmallLayout;
using test::TempDir;

// What a reader sees in the rows dataset: its length, and one float64
// field of one row, read as a SWMR reader does.
struct Seen {
  hsize_t rows = 0;
  double value = NAN;
  std::uint64_t seq = 0;
};

// Opens, reads and closes the file within the call, so the result is what a reader finds at that
// moment. A file that will not open gives zero rows and NaN. The check on the handle is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
Seen Read(const std::string& path, const char* field, hsize_t row) {
  Seen seen;
  const hid_t f =
      H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT);
  EXPECT_GE(f, 0) << path;
  if (f < 0) return seen;
  const hid_t d = H5Dopen2(f, "COM3/rows", H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  H5Sget_simple_extent_dims(space, &seen.rows, nullptr);
  struct Pick {
    double value;
    std::uint64_t seq;
  } pick{};
  // HDF5 matches compound members by name, so this two-member type picks `field` and `seq` out of
  // the row and leaves its other columns unread.
  const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof pick);
  H5Tinsert(t, field, HOFFSET(Pick, value), H5T_NATIVE_DOUBLE);
  H5Tinsert(t, "seq", HOFFSET(Pick, seq), H5T_NATIVE_UINT64);
  // A row past the end is not read: `rows` is still right, while the value stays NaN and `seq` 0.
  if (row < seen.rows) {
    const hsize_t one = 1;
    H5Sselect_hyperslab(space, H5S_SELECT_SET, &row, nullptr, &one, nullptr);
    const hid_t memory = H5Screate_simple(1, &one, nullptr);
    H5Dread(d, t, memory, space, H5P_DEFAULT, &pick);
    H5Sclose(memory);
    seen.value = pick.value;
    seen.seq = pick.seq;
  }
  H5Tclose(t);
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return seen;
}

TEST(Hdf5Writer, ReadersSeeFlushedRowsWhileItWritesAndEmptyValuesAreNaN) {
  TempDir dir;
  const std::string path = dir / "run.h5";
  auto w = CreateHdf5(path, SmallLayout());
  w->Add(RowAt(0, 0));
  w->Add(RowAt(1, 0.5));
  w->Flush();
  Seen s = Read(path, "ai0", 1);
  EXPECT_EQ(s.rows, 2u);
  EXPECT_EQ(s.value, 1234.5);
  EXPECT_EQ(s.seq, 1u);
  EXPECT_TRUE(std::isnan(Read(path, "ai1", 0).value));  // the failed one
  w->Add(RowAt(2, 1));
  EXPECT_EQ(Read(path, "ai0", 0).rows, 2u);  // not flushed yet
  w->Finish({});
  EXPECT_EQ(Read(path, "ai0", 0).rows, 3u);
}

TEST(Hdf5Writer, NeverOverwritesAndAppendContinues) {
  TempDir dir;
  const std::string path = dir / "run.h5";
  {
    // The block ends the writer's life before the same path is opened again.
    auto w = CreateHdf5(path, SmallLayout());
    w->Add(RowAt(0, 0));
    w->Finish({});
  }
  try {
    CreateHdf5(path, SmallLayout());
    ADD_FAILURE() << "overwritten";
  } catch (const LogError& e) {
    EXPECT_EQ(e.cause, LogError::Cause::kRefused);
  }
  // One column fewer than the file has: its rows would not fit the dataset.
  Layout other = SmallLayout();
  other.values.pop_back();
  EXPECT_THROW(AppendHdf5(path, other), LogError);
  // Another device, or the same columns of another range: refused by name.
  Layout device = SmallLayout();
  device.metadata["device_id"] = 99;
  Layout range = SmallLayout();
  range.metadata["channels"] = {{{"channel", 0}, {"range", 3}}};
  for (const Layout* l : {&device, &range}) {
    try {
      AppendHdf5(path, *l);
      ADD_FAILURE() << "taken";
    } catch (const LogError& e) {
      EXPECT_NE(std::string(e.what()).find("in the file"), std::string::npos)
          << e.what();
    }
  }
  {
    auto w = AppendHdf5(path, SmallLayout());
    // The file holds one row, number 0, so the appended run goes on at 1.
    EXPECT_EQ(w->NextSeq(), 1u);
    w->Add(RowAt(1, 1));
    w->Finish({});
  }
  const Seen s = Read(path, "di", 1);
  EXPECT_EQ(s.rows, 2u);
  EXPECT_EQ(s.seq, 1u);
  EXPECT_EQ(s.value, 165);
  {
    // The appended run is a boundary in the events.
    const hid_t f =
        H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, "COM3/events", H5P_DEFAULT);
    const hid_t space = H5Dget_space(d);
    hsize_t events = 0;
    H5Sget_simple_extent_dims(space, &events, nullptr);
    EXPECT_EQ(events, 1u);
    H5Sclose(space);
    H5Dclose(d);
    H5Fclose(f);
  }
  { std::ofstream(dir / "text.h5") << "not HDF5\n"; }
  // Refusing a file that is not HDF5 must also leave its content as it was.
  EXPECT_THROW(AppendHdf5(dir / "text.h5", SmallLayout()), LogError);
  EXPECT_EQ(test::Text(dir / "text.h5"), "not HDF5\n");
  EXPECT_THROW(CreateHdf5(dir / "none/run.h5", SmallLayout()), LogError);
}

}  // namespace
}  // namespace tavix::recording
