/*
 * Takes the two root directories from the environment and looks up the console terminals under the
 * first.
 */
#include "platform/posix/system_roots.h"

#include <cstdlib>
#include <fstream>

namespace tavix::sys {

SystemRoots RootsFromEnvironment() {
  SystemRoots roots;
  const char* sys = std::getenv("TAVIX_SYSFS_ROOT");
  const char* dev = std::getenv("TAVIX_DEV_ROOT");
  if (sys != nullptr && sys[0] != '\0') roots.sys = sys;
  // A variable set to the empty string counts as unset, leaving the default.
  if (dev != nullptr && dev[0] != '\0') roots.dev = dev;
  return roots;
}

std::vector<std::string> ConsoleNames(const SystemRoots& roots) {
  // An unreadable file gives an empty list, not an error.
  std::ifstream in(roots.sys + "/class/tty/console/active");
  std::vector<std::string> names;
  std::string name;
  while (in >> name) names.push_back(name);
  return names;
}

}  // namespace tavix::sys
