// A growing HDF5 dataset of compound elements, packed by hand: the fields
// are laid end to end, each row a run of bytes, so one type describes the
// file and the memory. Also the owning handles and attribute helpers the
// HDF5 writer needs.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::recording::hdf5 {

// An HDF5 identifier closed by the function it was made with.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = -1; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      id_ = o.id_;
      close_ = o.close_;
      o.id_ = -1;
    }
    return *this;
  }
  hid_t get() const { return id_; }
  // Closes now; false when HDF5 reported a failure.
  bool Reset();

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// Throws LogError naming `what` and `path` when `status` is negative,
// with the errno of the failed system call where there was one.
void Check(std::int64_t status, const std::string& what,
           const std::string& path);

struct Field {
  std::string name;
  enum class Kind { kText, kFloat64, kUint64, kInt64 } kind;
  std::size_t size = 8;  // bytes; kText: the fixed length
};

// The compound type of `fields`, laid end to end.
Handle CompoundType(const std::vector<Field>& fields);
std::size_t RowBytes(const std::vector<Field>& fields);

// Appends rows to a row buffer, field by field, in the fields' order.
class RowPacker {
 public:
  explicit RowPacker(std::vector<char>* out) : out_(out) {}
  void Text(const std::string& text, std::size_t size);  // cut at size
  void Float64(double v);
  void Uint64(std::uint64_t v);
  void Int64(std::int64_t v);

 private:
  std::vector<char>* out_;
};

class Table {
 public:
  // A new, empty, extendible dataset `name` in `parent`, chunked by
  // `chunkRows` and compressed.
  static Table Create(hid_t parent, const std::string& name,
                      std::vector<Field> fields, hsize_t chunkRows,
                      const std::string& path);
  // The existing dataset `name`: refused (LogError) unless its type is the
  // fields' type.
  static Table Open(hid_t parent, const std::string& name,
                    std::vector<Field> fields, const std::string& path);

  // Packs one row into the rows waiting for Flush.
  RowPacker Add();
  // Writes the waiting rows at the end and flushes the dataset for SWMR
  // readers.
  void Flush();
  // Writes row 0 (for one-element tables), from the waiting row.
  void Overwrite();
  hsize_t rows() const { return rows_; }
  hsize_t pendingRows() const { return pending_.size() / rowBytes_; }
  // The uint64 field `field` of row `row`.
  std::uint64_t ReadUint64(hsize_t row, const std::string& field) const;
  hid_t dataset() const { return dataset_.get(); }
  void Close() { dataset_.Reset(); }

 private:
  Table(Handle dataset, std::vector<Field> fields, std::string path);
  void WriteAt(hsize_t first);

  Handle dataset_;
  Handle type_;
  std::vector<Field> fields_;
  std::size_t rowBytes_ = 0;
  std::string path_;
  hsize_t rows_ = 0;
  std::vector<char> pending_;
};

// Attributes of `object`: a UTF-8 string, a float64, an int64, a list of
// strings.
void SetAttribute(hid_t object, const std::string& name,
                  const std::string& value, const std::string& path);
// A UTF-8 string attribute as SetAttribute wrote it; empty when there is
// none or it cannot be read.
std::string ReadTextAttribute(hid_t object, const std::string& name);
void SetAttribute(hid_t object, const std::string& name, double value,
                  const std::string& path);
void SetAttribute(hid_t object, const std::string& name, std::int64_t value,
                  const std::string& path);
void SetAttribute(hid_t object, const std::string& name,
                  const std::vector<std::string>& values,
                  const std::string& path);

}  // namespace tavix::recording::hdf5
