// Reads and writes with the meaning of the Windows serial timeouts, on a
// non-blocking descriptor, waiting in poll against a monotonic clock.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/serial.h"

namespace tavix::sys {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Wait { Ready, Timeout, Gone };

// Waits until `fd` is ready for `events` or `deadline` passes. A signal
// resumes the wait against the same deadline.
Wait WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wait::Timeout;
    // Round up, so that a wait never ends just short of its deadline.
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Gone;
    }
    if (r == 0) continue;  // re-check against the clock
    if ((p.revents & events) != 0) return Wait::Ready;
    return Wait::Gone;  // POLLHUP, POLLERR or POLLNVAL without data
  }
}

}  // namespace

bool Read(Handle h, std::uint8_t* bytes, std::uint32_t count,
          std::uint32_t* got) {
  const auto total = Clock::now() + ReadLimit(count);
  std::uint32_t have = 0;
  auto deadline = total;  // before the first byte only the total counts
  while (have < count) {
    const Wait w = WaitFor(h, POLLIN, deadline);
    if (w == Wait::Timeout) break;
    if (w == Wait::Gone) return false;
    const ssize_t n = ::read(h, bytes + have, count - have);
    if (n > 0) {
      have += static_cast<std::uint32_t>(n);
      const auto interval = Clock::now() + kReadInterval;
      deadline = interval < total ? interval : total;
      continue;
    }
    if (n == 0) return false;  // end of file: the device hung up
    if (errno != EAGAIN && errno != EINTR) return false;
  }
  *got = have;
  return true;
}

bool Write(Handle h, const std::uint8_t* bytes, std::uint32_t count,
           std::uint32_t* written) {
  const auto deadline = Clock::now() + WriteLimit(count);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(h, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const Wait w = WaitFor(h, POLLOUT, deadline);
    if (w == Wait::Timeout) break;
    if (w == Wait::Gone) return false;
  }
  *written = done;
  return true;
}

}  // namespace tavix::sys
