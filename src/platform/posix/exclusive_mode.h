// What a system lets us see of a terminal's exclusive mode (TIOCEXCL),
// chosen at build time: Linux can read the mode and tell pseudo-terminals
// by their device numbers; elsewhere neither is known.
#pragma once

namespace tavix::sys {

// The terminal's exclusive mode into *set. False, with errno, when `fd`
// answers no terminal request. Where the mode cannot be read, *set is 1:
// the close's mark alone then says whether the mode is ours.
bool ReadExclusiveMode(int fd, int* set);

// Whether the open found the mode set is known here: false where the mode
// cannot be read, so that the open does not take every port as held.
bool ExclusiveModeReadable();

// Whether `fd` is a pseudo-terminal's slave side, where the exclusive mode
// can outlive its holder. False where that cannot be told.
bool IsPseudoTerminal(int fd);

}  // namespace tavix::sys
