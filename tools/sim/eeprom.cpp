/*
 * Keeps the words in memory and mirrors them to the image file: the constructor loads it once, and
 * each Write with a file name set saves the whole array again.
 */
#include "sim/eeprom.h"

#include <stdexcept>

#include "sim/image_file.h"

namespace tavix::sim {
namespace {

constexpr std::size_t kFileSize = Eeprom::kWords * 2;

}  // namespace

Eeprom::Eeprom(std::string file)
    : file_(std::move(file)), words_(kWords, kErased) {
  if (file_.empty()) return;
  // One byte more than a valid image is asked for, so that a longer file fails the size check
  // instead of being cut to fit.
  const auto raw = ReadImage(file_, kFileSize + 1);
  if (raw && raw->size() != kFileSize) {
    throw std::runtime_error(file_ + " is not an EEPROM image of " +
                             std::to_string(kFileSize) + " bytes");
  }
  RemoveStaleTemporaries(file_);
  if (!raw) return;  // a fresh, erased memory
  for (std::size_t i = 0; i < kWords; ++i) {
    words_[i] =
        static_cast<std::uint16_t>((*raw)[2 * i] | (*raw)[2 * i + 1] << 8);
  }
}

bool Eeprom::Write(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t old = words_[address];
  // Set before saving because Save writes out words_ itself; a failed save puts the old word back.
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
  return ReplaceImage(file_, raw);
}

}  // namespace tavix::sim
