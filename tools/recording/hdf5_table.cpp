/*
 * Stores fixed-width rows in growing one-dimensional HDF5 datasets and sets or reads attributes. A
 * field list yields both the compound type and the row width, and RowPacker appends bytes in that
 * same order to the table's pending buffer. Flush extends the dataset and hands the buffer to
 * WriteAt, while Overwrite writes it over the first rows. Negative HDF5 results become exceptions
 * through Check, which also reads errno, so calls are usually preceded by clearing it.
 */
#include "recording/hdf5_table.h"

#include <cerrno>
#include <cstring>

#include "recording/writer.h"

namespace tavix::recording::hdf5 {
namespace {

// The size is ignored when `variable` is true. Null padding lets a fixed text use every byte of
// its field without a terminator, which matches the zeros RowPacker::Text appends.
Handle TextType(std::size_t size, bool variable) {
  Handle t(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(t.get(), variable ? H5T_VARIABLE : size);
  H5Tset_strpad(t.get(), H5T_STR_NULLPAD);
  H5Tset_cset(t.get(), H5T_CSET_UTF8);
  return t;
}

}  // namespace

// The id is forgotten even when closing fails, so a second call, or the destructor, does nothing
// and Reset then returns true.
bool Handle::Reset() {
  bool ok = true;
  if (id_ >= 0 && close_ != nullptr) ok = close_(id_) >= 0;
  id_ = -1;
  return ok;
}

void Check(std::int64_t status, const std::string& what,
           const std::string& path) {
  if (status >= 0) return;
  // Read before the message strings are built, since allocating them could change errno.
  const int error = errno;
  if (error != 0) throw IoError("cannot " + what + " in " + path, error);
  throw LogError(LogError::Cause::kIo,
                 "cannot " + what + " in " + path + " (HDF5 failed)");
}

// Offsets are running sums with no alignment padding, the same layout RowPacker produces. Fields
// of int64, float64 and a 24-byte text land at offsets 0, 8 and 16, in a type of 40 bytes. A
// numeric field must therefore keep its size of 8.
Handle CompoundType(const std::vector<Field>& fields) {
  Handle t(H5Tcreate(H5T_COMPOUND, RowBytes(fields)), H5Tclose);
  std::size_t offset = 0;
  for (const Field& f : fields) {
    // Owns the text type until H5Tinsert has copied it into the compound; `member` merely borrows
    // the id.
    Handle text;
    hid_t member = H5T_NATIVE_DOUBLE;
    if (f.kind == Field::Kind::kText) {
      text = TextType(f.size, false);
      member = text.get();
    } else if (f.kind == Field::Kind::kUint64) {
      member = H5T_NATIVE_UINT64;
    } else if (f.kind == Field::Kind::kInt64) {
      member = H5T_NATIVE_INT64;
    }
    H5Tinsert(t.get(), f.name.c_str(), offset, member);
    offset += f.size;
  }
  return t;
}

// Table divides by this sum to count rows, so a table's field list must not add up to zero.
std::size_t RowBytes(const std::vector<Field>& fields) {
  std::size_t n = 0;
  for (const Field& f : fields) n += f.size;
  return n;
}

// `size` must equal the field's size, or the following fields of the row shift. With size 24, a
// 2-byte text gets 22 zeros and a 30-byte text keeps its first 24 bytes; the cut counts bytes, not
// characters.
void RowPacker::Text(const std::string& text, std::size_t size) {
  const std::size_t n = std::min(text.size(), size);
  out_->insert(out_->end(), text.begin(), text.begin() + n);
  out_->insert(out_->end(), size - n, '\0');
}

// Copies the native representation, which is what H5T_NATIVE_DOUBLE in the compound type
// describes; the integer versions do likewise.
void RowPacker::Float64(double v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out_->insert(out_->end(), bytes, bytes + sizeof v);
}

void RowPacker::Int64(std::int64_t v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out_->insert(out_->end(), bytes, bytes + sizeof v);
}

void RowPacker::Uint64(std::uint64_t v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out_->insert(out_->end(), bytes, bytes + sizeof v);
}

// Members initialise in declaration order: the type is built before `fields` is moved from, and
// the row width then comes from the moved-to fields_.
Table::Table(Handle dataset, std::vector<Field> fields, std::string path)
    : dataset_(std::move(dataset)),
      type_(CompoundType(fields)),
      fields_(std::move(fields)),
      rowBytes_(RowBytes(fields_)),
      path_(std::move(path)) {}

Table Table::Create(hid_t parent, const std::string& name,
                    std::vector<Field> fields, hsize_t chunkRows,
                    const std::string& path) {
  // Starts with no rows and no upper limit. HDF5 allows such a growing dataset only with a chunked
  // layout, hence the chunk setting below.
  const hsize_t zero = 0, unlimited = H5S_UNLIMITED;
  Handle space(H5Screate_simple(1, &zero, &unlimited), H5Sclose);
  Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  Check(H5Pset_chunk(create.get(), 1, &chunkRows), "chunk " + name, path);
  // No compression: a compressed chunk rewritten at each flush would take
  // a new place each time, which SWMR does not give back.
  Handle type = CompoundType(fields);
  errno = 0;
  Handle dataset(H5Dcreate2(parent, name.c_str(), type.get(), space.get(),
                            H5P_DEFAULT, create.get(), H5P_DEFAULT),
                 H5Dclose);
  Check(dataset.get(), "create the dataset " + name, path);
  return Table(std::move(dataset), std::move(fields), path);
}

Table Table::Open(hid_t parent, const std::string& name,
                  std::vector<Field> fields, const std::string& path) {
  errno = 0;
  Handle dataset(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose);
  if (dataset.get() < 0) {
    throw LogError(
        LogError::Cause::kRefused,
        path + " has no dataset " + name + " of a log; it is left as it is");
  }
  Handle stored(H5Dget_type(dataset.get()), H5Tclose);
  Handle wanted = CompoundType(fields);
  // H5Tequal gives zero for different types and a negative value on failure; both refuse the file.
  // Names, order, offsets and text lengths all count, so rows packed from `fields` fit the stored
  // layout.
  if (H5Tequal(stored.get(), wanted.get()) <= 0) {
    throw LogError(LogError::Cause::kRefused,
                   path + " holds other columns in " + name +
                       " than this run would write; it is left as it is: "
                       "give another --output");
  }
  Table t(std::move(dataset), std::move(fields), path);
  // The stored extent becomes rows_, so the next Flush appends behind the existing rows.
  Handle space(H5Dget_space(t.dataset()), H5Sclose);
  hsize_t n = 0;
  H5Sget_simple_extent_dims(space.get(), &n, nullptr);
  t.rows_ = n;
  return t;
}

// The packer points into this table's buffer: pack one complete row, in field order, before the
// table is moved or flushed. A partial row would misalign whatever is packed after it.
RowPacker Table::Add() { return RowPacker(&pending_); }

// Writes the pending rows from row `first` on; the dataset must already reach that far. The buffer
// is cleared last, so a failed write or flush keeps the rows waiting.
void Table::WriteAt(hsize_t first) {
  const hsize_t n = pending_.size() / rowBytes_;
  errno = 0;
  Handle file(H5Dget_space(dataset_.get()), H5Sclose);
  Check(H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, &first, nullptr, &n,
                            nullptr),
        "select rows", path_);
  Handle memory(H5Screate_simple(1, &n, nullptr), H5Sclose);
  Check(H5Dwrite(dataset_.get(), type_.get(), memory.get(), file.get(),
                 H5P_DEFAULT, pending_.data()),
        "write rows", path_);
  Check(H5Dflush(dataset_.get()), "flush rows", path_);
  pending_.clear();
}

// With 10 rows stored and 3 waiting, the extent grows to 13 and rows 10 to 12 are written. rows_
// changes only after success, so after a failure a later Flush starts again at row 10 with the
// same rows.
void Table::Flush() {
  if (pending_.empty()) return;
  const hsize_t total = rows_ + pending_.size() / rowBytes_;
  errno = 0;
  Check(H5Dset_extent(dataset_.get(), &total), "extend a dataset", path_);
  try {
    WriteAt(rows_);
  } catch (const LogError&) {
    // Rows that did not reach the file are not left as rows of zeros.
    const int error = errno;
    // These results are not checked: the write's own exception is what the caller gets, and errno
    // is put back for it.
    H5Dset_extent(dataset_.get(), &rows_);
    H5Dflush(dataset_.get());
    errno = error;
    throw;
  }
  rows_ = total;
}

// Does not extend the dataset or change rows_, so the row being replaced must have been flushed
// once before.
void Table::Overwrite() {
  if (pending_.empty()) return;
  WriteAt(0);
}

std::uint64_t Table::ReadUint64(hsize_t row, const std::string& field) const {
  // HDF5 matches compound members by name, so a memory type with this single member picks one
  // field out of the row. `row` must already be in the dataset; waiting rows are not seen.
  Handle type(H5Tcreate(H5T_COMPOUND, sizeof(std::uint64_t)), H5Tclose);
  H5Tinsert(type.get(), field.c_str(), 0, H5T_NATIVE_UINT64);
  Handle file(H5Dget_space(dataset_.get()), H5Sclose);
  const hsize_t one = 1;
  H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, &row, nullptr, &one, nullptr);
  Handle memory(H5Screate_simple(1, &one, nullptr), H5Sclose);
  std::uint64_t v = 0;
  errno = 0;
  Check(H5Dread(dataset_.get(), type.get(), memory.get(), file.get(),
                H5P_DEFAULT, &v),
        "read " + field, path_);
  return v;
}

namespace {

void Write(hid_t object, const std::string& name, hid_t type, hid_t space,
           const void* data, const std::string& path) {
  errno = 0;
  // Creating an attribute fails if the name exists, so an old one is deleted first, which also
  // lets its type or length change.
  if (H5Aexists(object, name.c_str()) > 0) H5Adelete(object, name.c_str());
  Handle a(
      H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT),
      H5Aclose);
  Check(a.get(), "create the attribute " + name, path);
  Check(H5Awrite(a.get(), type, data), "write the attribute " + name, path);
}

}  // namespace

void SetAttribute(hid_t object, const std::string& name,
                  const std::string& value, const std::string& path) {
  Handle type = TextType(0, true);
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  // The element of a variable-length string type is a char pointer, so the write takes the address
  // of this pointer.
  const char* text = value.c_str();
  Write(object, name, type.get(), space.get(), &text, path);
}

std::string ReadTextAttribute(hid_t object, const std::string& name) {
  if (H5Aexists(object, name.c_str()) <= 0) return "";
  Handle attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose);
  if (attribute.get() < 0) return "";
  Handle type = TextType(0, true);
  char* text = nullptr;
  if (H5Aread(attribute.get(), type.get(), &text) < 0 || text == nullptr) {
    return "";
  }
  std::string value = text;
  // HDF5 allocated the text during the read, so its own function must release it.
  H5free_memory(text);
  return value;
}

void SetAttribute(hid_t object, const std::string& name, double value,
                  const std::string& path) {
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  Write(object, name, H5T_NATIVE_DOUBLE, space.get(), &value, path);
}

void SetAttribute(hid_t object, const std::string& name, std::int64_t value,
                  const std::string& path) {
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  Write(object, name, H5T_NATIVE_INT64, space.get(), &value, path);
}

void SetAttribute(hid_t object, const std::string& name,
                  const std::vector<std::string>& values,
                  const std::string& path) {
  Handle type = TextType(0, true);
  const hsize_t n = values.size();
  Handle space(H5Screate_simple(1, &n, nullptr), H5Sclose);
  // The pointers refer to the strings in `values`, which outlive the write.
  std::vector<const char*> texts;
  for (const std::string& v : values) texts.push_back(v.c_str());
  Write(object, name, type.get(), space.get(), texts.data(), path);
}

}  // namespace tavix::recording::hdf5
