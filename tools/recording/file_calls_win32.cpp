#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "recording/file_calls.h"

namespace tavix::recording::file_calls {
namespace {

// The errno value IoError words for the last Windows error.
int LastError() {
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

// The tool's arguments come in the ANSI code page (main's argv): the same
// code page makes the wide name the user typed.
std::wstring Wide(const std::string& path) {
  if (path.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                      wide.data(), n);
  return wide;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// At most this much per call: ReadFile and WriteFile count in 32 bits.
DWORD Chunk(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

int Open(const std::string& path, OpenMode mode, int& error) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::kCreateNew:
      // CREATE_NEW fails on any name that exists, a link included: none is
      // followed to a file elsewhere.
      disposition = CREATE_NEW;
      break;
    case OpenMode::kAppend:
      break;
    case OpenMode::kRead:
      access = GENERIC_READ;
      break;
  }
  // Others may read the log while it grows, as on POSIX.
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), access,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 mode == OpenMode::kRead ? _O_RDONLY : 0);
  if (fd < 0) {
    CloseHandle(handle);
    error = EMFILE;
  }
  return fd;
}

bool IsRegular(int fd) { return GetFileType(HandleOf(fd)) == FILE_TYPE_DISK; }

void Close(int fd) { _close(fd); }  // closes the handle too

long long WriteAtEnd(int fd, const char* data, std::size_t size, int& error) {
  const HANDLE handle = HandleOf(fd);
  DWORD written = 0;
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) ||
      !WriteFile(handle, data, Chunk(size), &written, nullptr)) {
    error = LastError();
    return -1;
  }
  return written;
}

long long ReadAt(int fd, std::uint64_t offset, char* data, std::size_t size,
                 int& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(HandleOf(fd), data, Chunk(size), &read, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = LastError();
    return -1;
  }
  return read;
}

bool SizeOf(int fd, std::uint64_t& size, int& error) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(HandleOf(fd), &n)) {
    error = LastError();
    return false;
  }
  size = static_cast<std::uint64_t>(n.QuadPart);
  return true;
}

bool CutTo(int fd, std::uint64_t size, int& error) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle)) {
    error = LastError();
    return false;
  }
  return true;
}

bool Replace(const std::string& from, const std::string& to, int& error) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = LastError();
  return false;
}

void Remove(const std::string& path) { DeleteFileW(Wide(path).c_str()); }

bool StillNamed(int fd, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!GetFileInformationByHandle(HandleOf(fd), &open)) return false;
  const HANDLE h =
      CreateFileW(Wide(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(h, &named) != 0;
  CloseHandle(h);
  return got && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh &&
         open.nFileIndexLow == named.nFileIndexLow;
}

// GetFileAttributesW reports a reparse point (a link) itself.
bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FolderOf(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return drive ? path.substr(0, 2) : ".";
  // The root keeps its separator: "C:" alone is the drive's current folder.
  if (slash == 0 || (drive && slash == 2)) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Whether a folder takes new files is its access list's answer, which the
// creation gives (EACCES); the read-only attribute means nothing on folders.
FolderState StateOf(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FolderState::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderState::kNotFolder;
  }
  return FolderState::kReady;
}

}  // namespace tavix::recording::file_calls
