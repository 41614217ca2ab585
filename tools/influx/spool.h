// The batches of lines that wait for the endpoint, in a folder of their own
// on disk, oldest first, so that an endpoint that is down, or a log that is
// stopped and started again, loses nothing. The folder holds at most
// `maxBytes`: beyond it the oldest batches are dropped, and counted.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tavix::influx {

struct SpooledBatch {
  std::string path;
  std::string text;  // lines, each ending in a newline
  std::uint64_t lines = 0;
};

class Spool {
 public:
  // Creates the folder (0700) when missing and takes up the batches an
  // earlier run left there; throws std::runtime_error naming the folder
  // when it cannot (a link, not a folder, no permission).
  Spool(std::string folder, std::uintmax_t maxBytes);

  // Adds a batch (written whole under a temporary name, then renamed);
  // returns the lines of the oldest batches dropped to stay in bounds.
  // Throws std::runtime_error when the batch cannot be written.
  std::uint64_t Push(const std::string& text);
  // The oldest batch, read from its file; std::nullopt when none waits.
  std::optional<SpooledBatch> Oldest() const;
  // Removes a batch that was delivered (or refused for good).
  void Remove(const SpooledBatch& batch);

  std::size_t batches() const { return entries_.size(); }
  std::uintmax_t bytes() const { return bytes_; }
  std::uint64_t lines() const;
  const std::string& folder() const { return folder_; }

 private:
  struct Entry {
    std::uint64_t number;
    std::uintmax_t bytes;
    std::uint64_t lines;
  };
  std::string PathOf(std::uint64_t number) const;
  std::uint64_t Drop(const Entry& e);

  const std::string folder_;
  const std::uintmax_t maxBytes_;
  std::deque<Entry> entries_;  // oldest first
  std::uintmax_t bytes_ = 0;
  std::uint64_t next_ = 1;
};

// The lines a batch's text holds.
std::uint64_t CountLines(const std::string& text);

}  // namespace tavix::influx
