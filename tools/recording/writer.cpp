#include "recording/writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavix::recording {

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

namespace {

const std::vector<const Format*>& Formats() {
  static const std::vector<const Format*> formats{
      &kCsvFormat,
#ifdef TAVIX_LOG_HDF5
      &kHdf5Format,
#endif
  };
  return formats;
}

}  // namespace

const Format* FindFormat(const std::string& name) {
  for (const Format* f : Formats()) {
    if (name == f->name) return f;
  }
  return nullptr;
}

std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const Format* f : Formats()) names.emplace_back(f->name);
  return names;
}

}  // namespace tavix::recording
