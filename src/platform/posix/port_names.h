// Folder listings in the order people count ports: ttyS2 before ttyS10.
#pragma once

#include <string>
#include <vector>

namespace tavix::sys {

// Letters compare as text, runs of digits as numbers.
bool NaturalLess(const std::string& a, const std::string& b);

// The names in `folder` but "." and "..", in natural order; none when the
// folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace tavix::sys
