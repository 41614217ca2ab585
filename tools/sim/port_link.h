// The link <dir>/COM<port> that leads the library's TAVIX_PORT_DIR to a
// device, or a link at any path (as /dev/serial/by-id/... leads to an
// adapter). Several simulators may share a folder, and the folder may hold
// the user's own files, so a link is created and removed with care:
//   - anything in the way that is not a symbolic link is never replaced;
//   - a running simulator claims its link (PortLink): a lock file beside it,
//     <dir>/.COM<port><kClaimSuffix>, locked for as long as it runs and
//     naming its process. A claimed link is never replaced; one whose
//     claim died with its simulator (kill -9), or that nobody claims, is;
//   - PortLink removes its link only while it is still the one it made.
// A link at any path follows the same rules, its lock file beside it as
// <folder>/.<name><kClaimSuffix>.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tavix::sim {

inline constexpr char kClaimSuffix[] = ".tavix-sim.lock";

// Creates (or replaces, under the rules above) the link <dir>/COM<port> to
// `target` and returns its path, without claiming it. Throws
// std::system_error on failure, with a message that names the link and what
// is in the way.
std::string LinkPort(const std::string& dir, int port,
                     const std::string& target);

// <dir>/COM<port>.
std::string PortLinkPath(const std::string& dir, int port);

// A link, made as LinkPort makes it, claimed unless kUnclaimed; removed
// again, with its claim, on destruction, unless it has been replaced
// meanwhile (by hand, say). Remove and Make take it away and put it back
// (an adapter unplugged and plugged in again) while the claim stays.
class PortLink {
 public:
  enum class Claim { kClaimed, kUnclaimed };
  PortLink(const std::string& dir, int port, const std::string& target);
  PortLink(std::string path, const std::string& target,
           Claim claim = Claim::kClaimed);
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& path() const { return path_; }
  // Removes the link if it is still the one made; the claim stays.
  void Remove();
  // Makes the link again, to `target`.
  void Make(const std::string& target);

 private:
  std::string path_;
  std::string claim_;  // the lock file; empty when unclaimed
  int claimFd_ = -1;   // holds its lock
  std::string target_;
  struct stat made_ {};   // the link as made, to know it again
  bool present_ = false;  // made and not removed since
};

}  // namespace tavix::sim
