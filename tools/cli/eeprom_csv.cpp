/*
 * Reads the file into one bounded string, then walks it line by line with views into that string,
 * so the string has to outlive the loop. The first line that is not empty must be the header, and
 * each later one must be an address and a value, which Field parses and range-checks. The first
 * problem found throws, so a caller gets all the rows or none.
 */
#include "cli/eeprom_csv.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "cli/output.h"
#include "host/number.h"

namespace tavix::cli {

using host::kExitUsage;
using host::NoNumberText;
using host::OutOfRange;
using host::ParseNumber;

namespace {

// The most a file of kMaxEepromRows full lines (and its header) can hold.
constexpr std::size_t kMaxFileBytes =
    (kMaxEepromRows + 1) * (kMaxEepromLineLength + 2);

[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
  throw Failure{kExitUsage, where + ": " + why};
}

std::string ReadBounded(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(path, std::string("cannot read it: ") + std::strerror(errno));
  // One byte more than the limit is asked for: if it arrives, the file is too long, and the rest
  // need not be read to know it.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end of a shorter file sets the stream's fail and eof bits, which is the normal
  // case here; only bad() means a read error, and gcount() gives the length read.
  if (in.bad()) Refuse(path, "cannot read it");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) {
    Refuse(path, "longer than the " + std::to_string(kMaxEepromRows) +
                     " rows an EEPROM has");
  }
  return text;
}

// The number of one field, in 0..65535.
int Field(std::string_view text, const char* what, const std::string& where) {
  const std::optional<long long> n = ParseNumber(text);
  if (!n) Refuse(where, std::string(what) + ": " + NoNumberText(text));
  if (*n < TAVIX_ADDRESS_MIN || *n > TAVIX_ADDRESS_MAX) {
    Refuse(where, OutOfRange(what, *n, {TAVIX_ADDRESS_MIN, TAVIX_ADDRESS_MAX}));
  }
  return static_cast<int>(*n);
}

}  // namespace

std::vector<EepromWord> ReadEepromCsv(const std::string& path) {
  const std::string text = ReadBounded(path);
  std::vector<EepromWord> words;
  std::unordered_map<int, int> lineOf;  // address -> the line giving it
  bool header = false;
  std::size_t start = 0;
  for (int line = 1; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view row(text.data() + start, end - start);
    // After a last line without '\n' this lies past the end and stops the loop. A final '\n'
    // starts no further line.
    start = end + 1;
    // Dropped before the length and header checks, so a file with CRLF line ends reads the same.
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    const std::string where = path + ":" + std::to_string(line);
    if (row.size() > kMaxEepromLineLength) {
      Refuse(where, "the line is longer than " +
                        std::to_string(kMaxEepromLineLength) + " characters");
    }
    if (row.empty()) continue;
    if (!header) {
      if (row != kEepromCsvHeader) {
        Refuse(where, "the header must be '" + std::string(kEepromCsvHeader) +
                          "', as eeprom dump writes it");
      }
      header = true;
      continue;
    }
    const std::size_t comma = row.find(',');
    if (comma == std::string_view::npos ||
        row.find(',', comma + 1) != std::string_view::npos) {
      Refuse(where, "a row is two numbers, address,value");
    }
    const int address = Field(row.substr(0, comma), "address", where);
    const int value = Field(row.substr(comma + 1), "value", where);
    // The key is the parsed number, so 16 and 0x10 are the same address. On a repeat emplace
    // leaves the first entry in place, and given->second is the earlier line.
    const auto [given, fresh] = lineOf.emplace(address, line);
    if (!fresh) {
      Refuse(where, "address " + std::to_string(address) +
                        " is given twice (line " +
                        std::to_string(given->second) + " gives it too)");
    }
    words.push_back({address, value, line});
  }
  if (!header)
    Refuse(path,
           "empty: no header line '" + std::string(kEepromCsvHeader) + "'");
  if (words.empty()) Refuse(path, "holds no words, only the header");
  return words;
}

}  // namespace tavix::cli
