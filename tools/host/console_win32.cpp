#include <windows.h>

#include <cstdio>

#include "host/console.h"

namespace tavix::host {

bool IsLiveTerminal(std::FILE* stream) {
  const HANDLE h =
      GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) {
    return false;  // a file or a pipe
  }
  // Windows 10 and later's consoles take the control sequences once asked.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void HoldClosedStandardStreams() {}

}  // namespace tavix::host
