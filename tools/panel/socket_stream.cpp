/*
 * Gives the HTTP library a stream whose input is a request already held in memory and whose output
 * is a socket. Reads never touch the socket. Writes go out without blocking in send and wait in
 * WaitWritable, which gives up at a time limit or when the panel stops, so a client that does not
 * read cannot hold a thread for good.
 */
#include "panel/socket_stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavix::panel {
namespace {

// How often a wait looks whether the panel stops.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// For any other address family `ip` becomes empty and `port` keeps its value.
void IpAndPort(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

}  // namespace

SocketStream::SocketStream(int fd, std::string request,
                           const std::atomic<bool>& stopping,
                           Clock::duration time, bool perWrite)
    : fd_(fd),
      request_(std::move(request)),
      stopping_(stopping),
      time_(time),
      perWrite_(perWrite),
      deadline_(Clock::now() + time) {}

bool SocketStream::is_readable() const { return read_ < request_.size(); }

// This can block: it waits until the socket takes data or the time is up.
bool SocketStream::is_writable() const {
  return WaitWritable(perWrite_ ? Clock::now() + time_ : deadline_);
}

ssize_t SocketStream::read(char* ptr, size_t size) {
  // Once the request is used up, n is 0, which the reader takes as the end of the input.
  const std::size_t n = std::min(size, request_.size() - read_);
  std::memcpy(ptr, request_.data() + read_, n);
  read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  // With a time of 5 s, perWrite_ gives each write its own 5 s; otherwise all writes share the 5 s
  // that began in the constructor.
  const Clock::time_point until = perWrite_ ? Clock::now() + time_ : deadline_;
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE, and MSG_DONTWAIT
    // leaves the waiting to WaitWritable. A send may take only part: after 60 of 100 bytes the
    // next one starts at byte 60.
    const ssize_t n =
        ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        WaitWritable(until)) {
      continue;
    }
    // Also when some bytes have gone out, so the caller cannot mistake a cut reply for a whole
    // one.
    return -1;
  }
  return static_cast<ssize_t>(sent);
}

bool SocketStream::WaitWritable(Clock::time_point until) const {
  for (;;) {
    if (stopping_.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    // Waiting in slices lets a stop be seen within about 100 ms: 250 ms left are waited as 100,
    // 100 and 50.
    const auto wait = std::min<Clock::duration>(until - now, kStopCheck);
    pollfd p{fd_, POLLOUT, 0};
    // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin until the
    // deadline.
    const int r =
        ::poll(&p, 1,
               static_cast<int>(
                   std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (r < 0 && errno != EINTR) return false;
    // poll can also wake for a broken connection, which counts as not writable. A timeout or an
    // interrupted call goes round again.
    if (r > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  // When the call fails, as on a connection already gone, `ip` and `port` stay as the caller set
  // them.
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    IpAndPort(a, ip, port);
  }
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    IpAndPort(a, ip, port);
  }
}

}  // namespace tavix::panel
