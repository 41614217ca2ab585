#include "eeprom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tavix::sim {
namespace {

constexpr std::size_t kFileSize = Eeprom::kWords * 2;

std::string Folder(const std::string& file) {
  const auto slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Eeprom::Eeprom(std::string file)
    : file_(std::move(file)), words_(kWords, kErased) {
  if (file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return;  // a fresh, erased memory
    throw std::runtime_error("cannot read " + file_ + ": " +
                             std::strerror(errno));
  }
  std::vector<char> raw(kFileSize + 1);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (static_cast<std::size_t>(in.gcount()) != kFileSize) {
    throw std::runtime_error(file_ + " is not an EEPROM image of " +
                             std::to_string(kFileSize) + " bytes");
  }
  for (std::size_t i = 0; i < kWords; ++i) {
    words_[i] = static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(raw[2 * i]) |
        static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
  }
}

bool Eeprom::Write(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t old = words_[address];
  words_[address] = value;
  if (file_.empty() || Save()) return true;
  words_[address] = old;
  return false;
}

bool Eeprom::Save() const {
  std::vector<std::uint8_t> raw(kFileSize);
  for (std::size_t i = 0; i < kWords; ++i) {
    raw[2 * i] = static_cast<std::uint8_t>(words_[i]);
    raw[2 * i + 1] = static_cast<std::uint8_t>(words_[i] >> 8);
  }
  std::string temp = file_ + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, raw.data(), raw.size()) &&
                       ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written ||
      ::rename(temp.c_str(), file_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself lasts only once the folder is synced.
  const int dir =
      ::open(Folder(file_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace tavix::sim
