/*
 * Runs the library's device search while a pipe stands in for standard output, and turns what it
 * prints into port numbers. Search redirects descriptor 1, starts a reader thread and makes the
 * blocking call; the reader cuts the stream into fields and reports each number. The thread is
 * needed because a full pipe would block the search. Descriptor 1 belongs to the whole process, so
 * other output written meanwhile would land in the pipe as well.
 */
#include "search.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "tavix.h"

namespace tavix::cli {
namespace {

constexpr std::size_t kFieldWidth = 8;  // the search's "%8d"

// Blanks may only lead: "      12" gives 12, while an all-blank field or one with a minus sign is
// refused. Callers pass at most eight characters, so the number fits an int.
bool ParseField(const std::string& field, int* value) {
  std::size_t i = field.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  int n = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void TakePortFields(std::string* pending, std::vector<int>* ports) {
  std::size_t at = 0;
  for (; pending->size() - at >= kFieldWidth; at += kFieldWidth) {
    int port = 0;
    if (ParseField(pending->substr(at, kFieldWidth), &port)) {
      ports->push_back(port);
    }
  }
  pending->erase(0, at);
}

SearchResult Search(int wantedId, int baud,
                    const std::function<void(int)>& onPort) {
  // Text already buffered must reach the real output before the pipe takes its place.
  std::fflush(stdout);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
  const int savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (savedStdout < 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0) {
    // close may change errno, so the cause is kept first.
    const int err = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (savedStdout >= 0) ::close(savedStdout);
    throw std::system_error(err, std::generic_category(), "dup2");
  }
  // Descriptor 1 is now the only write end left.
  ::close(pipeFds[1]);

  SearchResult result;
  std::thread reader([readFd = pipeFds[0], &result, &onPort] {
    std::string pending;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(readFd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      const std::size_t before = result.tried.size();
      TakePortFields(&pending, &result.tried);
      for (std::size_t i = before; i < result.tried.size(); ++i) {
        onPort(result.tried[i]);
      }
    }
    // A short last field, which "%8d" never writes, still counts.
    int last = 0;
    if (ParseField(pending, &last)) {
      result.tried.push_back(last);
      onPort(last);
    }
  });

  const int found = Tavix_FCom(wantedId, baud);
  // Numbers still buffered must enter the pipe before descriptor 1 is restored, or they would
  // appear on the real output.
  std::fflush(stdout);
  // Restoring descriptor 1 closes the pipe's write end: the reader ends.
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  // Until this join `result.tried` belongs to the reader; afterwards `result` can be returned.
  reader.join();
  ::close(pipeFds[0]);
  result.port = found;
  return result;
}

}  // namespace tavix::cli
