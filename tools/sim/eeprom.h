// The device's configuration memory: 65536 words, erased to 0xFFFF, kept in
// a file when one is given. Every write replaces the file atomically
// (image_file.h says how, and what becomes of links, mode and owner), so a
// crash in the middle leaves the previous contents whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::sim {

class Eeprom {
 public:
  static constexpr std::size_t kWords = 65536;
  static constexpr std::uint16_t kErased = 0xFFFF;

  // Loads `file` when it exists (131072 bytes, low byte first per word)
  // and removes what crashed saves left beside it; an empty name keeps the
  // memory in this object only. Throws std::runtime_error when the file
  // exists but is no regular file, cannot be read or has the wrong size.
  explicit Eeprom(std::string file = {});

  std::uint16_t Read(std::uint16_t address) const { return words_[address]; }
  // Stores the word and, with a file, saves it. False when saving failed;
  // the word is then not changed.
  bool Write(std::uint16_t address, std::uint16_t value);

  const std::string& file() const { return file_; }

 private:
  bool Save() const;

  std::string file_;
  std::vector<std::uint16_t> words_;
};

}  // namespace tavix::sim
