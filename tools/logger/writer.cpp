/*
 * Turns an errno value into the logger's error, with causes of their own for a full disk and an
 * exceeded file size limit, and finds an output format by name among the two constants that tie a
 * name and extension to their functions.
 */
#include "writer.h"

#include <cerrno>
#include <cstring>

#include "csv_writer.h"
#include "hdf5_writer.h"

namespace tavix::logger {

LogError IoError(const std::string& what, int error) {
  if (error == ENOSPC) {
    return {LogError::Cause::kDiskFull,
            what + ": the disk is full (rows written until then are kept)"};
  }
  if (error == EFBIG) {
    return {LogError::Cause::kFileTooLarge,
            what +
                ": the file reached the size limit set for this process "
                "(rows written until then are kept)"};
  }
  return {LogError::Cause::kIo, what + ": " + std::strerror(error)};
}

const Format kCsvFormat{"csv", ".csv", CreateCsv, AppendCsv};
const Format kHdf5Format{"hdf5", ".h5", CreateHdf5, AppendHdf5};

const Format* FindFormat(const std::string& name) {
  for (const Format* f : {&kCsvFormat, &kHdf5Format}) {
    if (name == f->name) return f;
  }
  // The comparison is exact, so "CSV" ends here too; callers must handle null.
  return nullptr;
}

}  // namespace tavix::logger
