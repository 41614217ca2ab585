// `tavix serve --config FILE`: the options as one JSON object, checked
// whole before anything starts (docs/serve.md lists its keys).
#pragma once

#include <string>

#include "serve/serve_run.h"

namespace tavix::serve {

// The options `path` gives over the defaults. Throws host::Error (usage)
// naming the file, the key and why: an unknown key, a key given twice, a
// value of the wrong type or out of range, or invalid JSON.
RunOptions ReadConfig(const std::string& path);

}  // namespace tavix::serve
