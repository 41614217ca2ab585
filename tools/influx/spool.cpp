/*
 * Keeps batches of lines as numbered files in one folder, with a queue in memory that mirrors
 * them, oldest first. The constructor rebuilds the queue from the folder, Push adds at the back
 * and drops from the front when over the bound, and a sender calls Oldest, delivers, then calls
 * Remove. A batch stays on disk until Remove, so a run that ends in between finds it again.
 * entries_ and bytes_ must change together with the files. Nothing here locks, so threads that
 * share a Spool need a lock of their own.
 */
#include "influx/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tavix::influx {
namespace {

constexpr const char* kSuffix = ".lp";
constexpr const char* kPartSuffix = ".part";
constexpr int kNumberDigits = 16;

// The message ends with the text for errno, so a caller must reach this with errno still set by
// the failed call.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("influx spool: " + what + " " + path + ": " +
                           std::strerror(errno));
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() &&
         s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// "0000000000000042.lp" -> 42; 0 for any other name.
std::uint64_t NumberOf(const std::string& name) {
  // 0 can mean "no batch" because numbering starts at 1. The exact length also keeps out names
  // with fewer or more digits.
  if (name.size() != kNumberDigits + std::strlen(kSuffix) ||
      !EndsWith(name, kSuffix)) {
    return 0;
  }
  std::uint64_t n = 0;
  for (int i = 0; i < kNumberDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return n;
}

void WriteAll(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from what is done. A signal before
    // any byte was written is just a retry.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlink may overwrite errno, so the cause is put back for Fail. The descriptor is
      // closed and the partial file removed here, and Push has nothing left to clean up.
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      errno = e;
      Fail("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("cannot read", path);
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      Fail("cannot read", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::uint64_t CountLines(const std::string& text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

Spool::Spool(std::string folder, std::uintmax_t maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes) {
  // An existing name is fine at this point. The lstat below decides whether it is a real folder,
  // as mkdir also reports EEXIST for a file or a link.
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail("cannot create", folder_);
  }
  struct stat st {};
  if (::lstat(folder_.c_str(), &st) != 0) Fail("cannot read", folder_);
  if (!S_ISDIR(st.st_mode)) {
    // lstat succeeded, so errno says nothing about this case and is set by hand for the message.
    errno = ENOTDIR;
    Fail("is no folder (a link is not followed):", folder_);
  }
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) Fail("cannot read", folder_);
  std::vector<std::uint64_t> found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (EndsWith(name, kPartSuffix)) {
      // A batch a killed run did not finish writing: it was never renamed,
      // so never counted as spooled; its lines are in no file of ours.
      ::unlink((folder_ + "/" + name).c_str());
    } else if (const std::uint64_t n = NumberOf(name)) {
      found.push_back(n);
    }
  }
  ::closedir(dir);
  // readdir gives names in no fixed order, and the queue must run from oldest to newest.
  std::sort(found.begin(), found.end());
  for (std::uint64_t n : found) {
    struct stat f {};
    if (::lstat(PathOf(n).c_str(), &f) != 0 || !S_ISREG(f.st_mode)) continue;
    // The line count is not stored on disk, so each batch is read once at the start to count it
    // again.
    entries_.push_back({n, static_cast<std::uintmax_t>(f.st_size),
                        CountLines(ReadFile(PathOf(n)))});
    bytes_ += static_cast<std::uintmax_t>(f.st_size);
    // Numbers go on above the highest batch taken up: after 3 and 7 the next is 8. New batches
    // thus sort behind old ones, and gaps do no harm.
    next_ = n + 1;
  }
}

std::string Spool::PathOf(std::uint64_t number) const {
  char name[32];
  std::snprintf(name, sizeof name, "%0*llu", kNumberDigits,
                static_cast<unsigned long long>(number));
  return folder_ + "/" + name + kSuffix;
}

std::uint64_t Spool::Drop(const Entry& e) {
  // The entry passed in is the queue's front, so its values must be used or copied before
  // pop_front destroys it.
  const std::uint64_t lines = e.lines;
  ::unlink(PathOf(e.number).c_str());
  bytes_ -= e.bytes;
  entries_.pop_front();
  return lines;
}

std::uint64_t Spool::Push(const std::string& text) {
  // The number is used up even if the write fails, so within one Spool no two batches share a
  // path. Remove relies on this.
  const std::uint64_t number = next_++;
  const std::string path = PathOf(number);
  const std::string part = path + kPartSuffix;
  // O_EXCL and O_NOFOLLOW: a name planted in the folder is never written
  // through.
  const int fd = ::open(
      part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create", part);
  WriteAll(fd, text, part);
  // The data is forced to disk before the rename, so that a file under its final name is a whole
  // batch even after a crash.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(part.c_str());
    Fail("cannot write", part);
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    Fail("cannot rename", part);
  }
  // The batch is entered only after the rename, so a Push that throws leaves the queue and the
  // byte count as they were.
  entries_.push_back({number, text.size(), CountLines(text)});
  bytes_ += text.size();
  std::uint64_t dropped = 0;
  // One new batch may push out several: with a bound of 100, sizes 60, 30 and 50 make 140, and
  // dropping the 60 leaves 80. The last entry stays even if it alone is over the bound.
  while (bytes_ > maxBytes_ && entries_.size() > 1) {
    dropped += Drop(entries_.front());
  }
  return dropped;
}

std::optional<SpooledBatch> Spool::Oldest() const {
  if (entries_.empty()) return std::nullopt;
  SpooledBatch b;
  b.path = PathOf(entries_.front().number);
  // The text is read from disk at each call and not kept in memory, so this throws when the file
  // cannot be read.
  b.text = ReadFile(b.path);
  b.lines = entries_.front().lines;
  return b;
}

std::uint64_t Spool::lines() const {
  std::uint64_t n = 0;
  for (const Entry& e : entries_) n += e.lines;
  return n;
}

void Spool::Remove(const SpooledBatch& batch) {
  // A Push between Oldest and Remove may already have dropped this batch. The front is then
  // another one that was not delivered, and it must stay.
  if (entries_.empty() || PathOf(entries_.front().number) != batch.path) return;
  ::unlink(batch.path.c_str());
  bytes_ -= entries_.front().bytes;
  entries_.pop_front();
}

}  // namespace tavix::influx
