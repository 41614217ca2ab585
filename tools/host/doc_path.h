// Where the installed documentation is, for help texts and messages that
// send the user to a page: the folder the build installs the tools' pages
// into (TAVIX_DOC_DIR, set by the build from its install prefix).
#pragma once

#include <string>

namespace tavix::host {

// "/usr/share/doc/tavix-tools/log.md" for "log.md".
inline std::string DocPath(const std::string& page) {
  return std::string(TAVIX_DOC_DIR) + "/" + page;
}

}  // namespace tavix::host
