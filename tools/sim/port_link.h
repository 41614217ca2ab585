// The link <dir>/COM<port> that leads the library's TAVIX_PORT_DIR to a
// device. Several simulators may share a folder, and the folder may hold
// the user's own files, so a link is created and removed with care:
//   - anything in the way that is not a symbolic link is never replaced;
//   - a link to another pseudo-terminal that is still open (another
//     running simulator's, as far as anything here can tell) is never
//     replaced; a link to a terminal that is gone, or to anything else, is;
//   - PortLink removes its link only while it is still the one it made.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tavix::sim {

// Creates (or replaces, under the rules above) the link <dir>/COM<port> to
// `target` and returns its path. Throws std::system_error on failure, with
// a message that names the link and what is in the way.
std::string LinkPort(const std::string& dir, int port,
                     const std::string& target);

// A link made by LinkPort that removes itself on destruction, unless it
// has been replaced meanwhile (by another simulator, or by hand).
class PortLink {
 public:
  PortLink(const std::string& dir, int port, const std::string& target);
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string target_;
  struct stat made_ {};  // the link as made, to know it again
};

}  // namespace tavix::sim
