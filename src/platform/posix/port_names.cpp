/*
 * Reads a folder and sorts its names so that digit runs count by value. The comparison walks both
 * names in step, and the two positions can drift apart when one run has more leading zeros.
 */
#include "platform/posix/port_names.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>

namespace tavix::sys {
namespace {

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && a[ei] == '0') ++ei;
      while (ej < b.size() && b[ej] == '0') ++ej;
      std::size_t ni = ei;
      std::size_t nj = ej;
      while (ni < a.size() && IsDigit(a[ni])) ++ni;
      while (nj < b.size() && IsDigit(b[nj])) ++nj;
      // With leading zeros skipped, the longer run is the larger number, so nothing is converted
      // and no length overflows: in ttyS2 and ttyS10, 1 digit sorts before 2.
      if (ni - ei != nj - ej) return ni - ei < nj - ej;
      const int order = a.compare(ei, ni - ei, b, ej, nj - ej);
      if (order != 0) return order < 0;
      i = ni;
      j = nj;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // At least one name is used up here; it sorts first, as "ttyS" before "ttyS0".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal as numbers ("01", "1"): any fixed order
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

}  // namespace tavix::sys
