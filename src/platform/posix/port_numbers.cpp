/*
 * Matches numbers to ports by file identity: stat follows links, so a link and its target give the
 * same device and inode. The identities are read once, before the loop over the numbers, and
 * ids[i] belongs to (*ports)[i], so the list must not change order or size in between.
 */
#include "platform/posix/port_numbers.h"

#include <sys/stat.h>

namespace tavix::sys {
namespace {

struct Identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Identity IdentityOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

}  // namespace

void AssignPortNumbers(std::vector<PortEntry>* ports,
                       const std::function<std::string(int)>& pathOf) {
  std::vector<Identity> ids;
  for (const PortEntry& p : *ports) ids.push_back(IdentityOf(p.path));
  for (int n = kFirstListedNumber; n <= kLastListedNumber; ++n) {
    const std::string path = pathOf(n);
    if (path.empty()) continue;
    const Identity id = IdentityOf(path);
    for (std::size_t i = 0; i < ports->size(); ++i) {
      PortEntry& p = (*ports)[i];
      // Numbers are tried in rising order, so the first match is the lowest and later ones leave
      // it alone.
      if (p.com != 0) continue;
      // Without the device file (a sysfs entry whose node is missing) only
      // the same path counts.
      const bool same = id.known && ids[i].known ? id.device == ids[i].device &&
                                                       id.inode == ids[i].inode
                                                 : path == p.path;
      if (same) p.com = n;
    }
  }
}

}  // namespace tavix::sys
