// The link <dir>/COM<port> that leads the library's TAVIX_PORT_DIR to a
// device. Several simulators may share a folder, and the folder may hold
// the user's own files, so a link is created and removed with care:
//   - anything in the way that is not a symbolic link is never replaced;
//   - a running simulator claims its link (PortLink): a lock file beside it,
//     <dir>/.COM<port><kClaimSuffix>, locked for as long as it runs and
//     naming its process. A claimed link is never replaced; one whose
//     claim died with its simulator (kill -9), or that nobody claims, is;
//   - PortLink removes its link only while it is still the one it made.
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

// A claimed link, made as LinkPort makes it; removed again, with its claim,
// on destruction, unless it has been replaced meanwhile (by hand, say).
class PortLink {
 public:
  PortLink(const std::string& dir, int port, const std::string& target);
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string claim_;  // the lock file
  int claimFd_ = -1;   // holds its lock
  std::string path_;
  std::string target_;
  struct stat made_ {};  // the link as made, to know it again
};

}  // namespace tavix::sim
