// The EEPROM's words as CSV, the file `eeprom dump` writes and `eeprom
// load` reads back: a header line "address,value", then a row per word,
// each number decimal or 0x hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tavix_limits.h"

namespace tavix::cli {

inline constexpr const char* kEepromCsvHeader = "address,value";

// The bounds a file is read within: a row per address at most, and lines
// no longer than a row of two numbers with room to spare.
inline constexpr std::size_t kMaxEepromRows = TAVIX_ADDRESS_MAX + 1;
inline constexpr std::size_t kMaxEepromLineLength = 64;

struct EepromWord {
  int address;
  int value;
  int line;  // where the file gives it, for messages
};

// The rows of `path`, in the file's order. Throws Failure (usage) naming
// "FILE:LINE" and why for a file that cannot be read, a missing or wrong
// header, a row that is not two numbers, an address or value out of
// 0..65535, an address given twice, more than kMaxEepromRows rows or a line
// over kMaxEepromLineLength; an empty line is passed over.
std::vector<EepromWord> ReadEepromCsv(const std::string& path);

}  // namespace tavix::cli
