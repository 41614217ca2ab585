// A file that holds an image and is replaced whole on every save: a
// temporary file beside it is written, synced and renamed over it, so a
// crash or a full disk never leaves a half-written image. The replacement
// keeps what the file was as far as a rename can:
//   - a symbolic link stays a link: the file it leads to is replaced, in
//     that file's own folder;
//   - the mode stays, and the owner and group where the process may set
//     them (root may; others keep their own); a new file gets the mode the
//     umask leaves of 0666;
//   - a hard link cannot be kept: after a save the name given holds the
//     new image, and every other hard link of the old file keeps the old
//     contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::sim {

// A temporary file is named <file name><kTemporaryInfix><pid>.<counter>,
// beside the file it replaces.
inline constexpr char kTemporaryInfix[] = ".tavix-sim-tmp.";

// The contents of the regular file `path`, at most `limit` bytes; nullopt
// when it does not exist. Throws std::runtime_error when it is no regular
// file (a FIFO, a device, a folder), which is never read and never waited
// on, or when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadImage(const std::string& path,
                                                   std::size_t limit);

// Replaces the file `path` leads to with `bytes`, as described above. False
// when that failed; the old file is then untouched and no temporary file is
// left.
bool ReplaceImage(const std::string& path,
                  const std::vector<std::uint8_t>& bytes);

// Removes the temporary files that ReplaceImage left beside the file `path`
// leads to when its process died in the middle of a save. A save still
// running holds a lock on its temporary file, which is left alone.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace tavix::sim
