// The page's files, built into the program so that an installed panel needs
// nothing beside it (generated from tools/panel/web and the charting
// library that the build installs).
#pragma once

#include <cstddef>
#include <string>

namespace tavix::panel {

struct Asset {
  const char* path;  // "/panel.js"
  const char* type;  // "text/javascript"
  const unsigned char* data;
  std::size_t size;
};

// The asset served at `path` ("/" is the page), or null.
const Asset* FindAsset(const std::string& path);

}  // namespace tavix::panel
