#include <fcntl.h>
#include <unistd.h>

#include "host/console.h"

namespace tavix::host {

bool IsLiveTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) != 0;
}

void HoldClosedStandardStreams() {
  // Descriptor 1 is held open for reading only, so that writes to it still
  // fail and are reported.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int held = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace tavix::host
