/*
 * Answers HTTP scrapes from one background thread. The constructor checks the settings, binds the
 * socket and only then starts Loop, which polls a wake pipe, the listening socket and the open
 * connections. A connection is read until the blank line that ends its head, Reply builds the
 * answer, and Write sends it over as many rounds as the socket needs. The render and log callbacks
 * are called from that thread, so they must bear being run beside the caller's own.
 */
#include "metrics/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/number.h"
#include "metrics/exposition.h"

namespace tavix::metrics {

using Clock = std::chrono::steady_clock;

// Has no destructor that closes fd: whoever drops a Connection must close it, as Loop does.
// Whether `out` is empty decides if Loop polls for reading or writing.
struct Endpoint::Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string in;
  std::string out;  // once not empty: the reply, sent from `sent` on
  std::size_t sent = 0;
};

EndpointSettings ParseListen(const std::string& option,
                             const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument(option + ": give ADDRESS:PORT, not '" + text +
                                "'");
  }
  EndpointSettings s;
  s.host = text.substr(0, colon);
  const auto port = host::ParseNumber(text.substr(colon + 1));
  if (!port || *port < 0 || *port > 65535) {
    throw std::invalid_argument(option + ": the port must be 0..65535, not '" +
                                text.substr(colon + 1) + "'");
  }
  s.port = static_cast<int>(*port);
  return s;
}

Endpoint::Endpoint(EndpointSettings settings, Render render, Log log)
    : settings_(std::move(settings)),
      render_(std::move(render)),
      log_(std::move(log)) {
  const auto address = host::ParseAddress(settings_.host);
  if (!address) {
    throw std::invalid_argument("--metrics: '" + settings_.host +
                                "' is not an IPv4 address");
  }
  if (!host::IsLoopback(*address) && settings_.allow.empty()) {
    throw std::invalid_argument(
        "--metrics on " + settings_.host +
        " needs at least one --metrics-allow CIDR: the endpoint has no "
        "authentication, so only the networks named may read it");
  }
  // Non-blocking, because Accept calls accept4 until it fails; on a blocking socket the last call
  // would hold up the whole thread.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  const int one = 1;
  // Lets a restarted process bind the port while connections of the former one are still in
  // TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(settings_.port));
  at.sin_addr.s_addr = htonl(*address);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listenFd_, 16) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Saved first, since close may change errno. The destructor does not run when a constructor
    // throws, so the socket is closed here.
    const int e = errno;
    close(listenFd_);
    throw std::runtime_error("--metrics: cannot listen on " + settings_.host +
                             ":" + std::to_string(settings_.port) + ": " +
                             std::strerror(e));
  }
  // With port 0 the system picks the port; reading it back gives url() the real one.
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.sin_port);
  // Last, so that the thread finds the descriptors set.
  thread_ = std::thread([this] { Loop(); });
}

Endpoint::~Endpoint() {
  // Joins before the closes below, so that Loop cannot poll a descriptor already closed.
  Stop();
  if (listenFd_ >= 0) close(listenFd_);
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

std::string Endpoint::url() const {
  return "http://" + settings_.host + ":" + std::to_string(port_) + "/metrics";
}

void Endpoint::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop().
  if (!thread_.joinable()) return;
  const char b = 1;
  // The byte is never read: the pipe just has to become readable, which ends Loop at its next
  // poll.
  while (write(wake_[1], &b, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void Endpoint::Accept(std::vector<Connection>& connections) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // none left (EAGAIN), or out of descriptors
    const std::uint32_t from = ntohl(peer.sin_addr.s_addr);
    // Once `allow` names networks it alone decides; loopback gets no exception.
    const bool allowed = settings_.allow.empty()
                             ? host::IsLoopback(from)
                             : host::Allowed(settings_.allow, from);
    // Closed without a reply. Loop has dropped the finished connections by now, so their places
    // are free again.
    if (!allowed || connections.size() >= kConnections) {
      close(fd);
      continue;
    }
    connections.push_back({fd, Clock::now() + kConnectionTime, {}, {}, 0});
  }
}

namespace {

std::string Response(int status, const char* reason, const char* type,
                     const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string Plain(int status, const char* reason, const std::string& text) {
  return Response(status, reason, "text/plain; charset=utf-8", text + "\n");
}

}  // namespace

std::string Endpoint::Reply(const std::string& head) {
  // Read cuts the head before its blank line, so a request line without headers has no "\r\n";
  // npos then makes substr take everything.
  const auto lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const auto space = line.find(' ');
  const auto space2 =
      line.find(' ', space == std::string::npos ? 0 : space + 1);
  if (space == std::string::npos || space2 == std::string::npos) {
    return Plain(400, "Bad Request", "not an HTTP request");
  }
  const std::string method = line.substr(0, space);
  // "GET /metrics?x=1 HTTP/1.1" has its spaces at 3 and 16, so 12 characters from 4 on are taken,
  // and the query is cut off next.
  std::string target = line.substr(space + 1, space2 - space - 1);
  target = target.substr(0, target.find('?'));
  // The path is judged before the method: POST to another path gets 404, POST to /metrics 405.
  if (target != "/metrics") {
    return Plain(404, "Not Found", "only /metrics is served here");
  }
  if (method != "GET") {
    return Plain(405, "Method Not Allowed", "GET /metrics");
  }
  // An exception that left the thread's function would terminate the process; here it costs one
  // scrape.
  try {
    return Response(200, "OK", kContentType, render_());
  } catch (const std::exception& e) {
    if (log_) log_(std::string("metrics: a scrape failed: ") + e.what());
    return Plain(500, "Internal Server Error", "the scrape failed");
  }
}

bool Endpoint::Read(Connection& c) {
  char buffer[4096];
  // One recv a round: what does not fit the buffer keeps the socket readable, so the next poll
  // reports it again.
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) return false;  // gone before its request was whole
  c.in.append(buffer, static_cast<std::size_t>(n));
  const auto end = c.in.find("\r\n\r\n");
  if (end == std::string::npos && c.in.size() < kRequestBytes) return true;
  // The four bytes of the blank line count: a head ending at 8188 makes 8192 and passes, 8189 gets
  // 431. Without a blank line, 8192 bytes gathered are enough for 431.
  c.out = end == std::string::npos || end + 4 > kRequestBytes
              ? Plain(431, "Request Header Fields Too Large",
                      "a request head holds at most " +
                          std::to_string(kRequestBytes) + " bytes")
              : Reply(c.in.substr(0, end));
  c.in.clear();
  c.in.shrink_to_fit();
  // Tried at once, so a reply that fits the socket's buffer needs no further poll.
  return Write(c);
}

bool Endpoint::Write(Connection& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n =
        send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The socket's buffer is full: kept, and continued from `sent` at the next POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.sent += static_cast<std::size_t>(n);
  }
  return false;  // all sent: closed, as the reply said
}

void Endpoint::Loop() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  for (;;) {
    // Rebuilt each round in a fixed order: wake pipe, listener, then connections[i] at i + 2,
    // which the loop below relies on.
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    auto next = Clock::now() + kConnectionTime;
    for (const Connection& c : connections) {
      fds.push_back(
          {c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      next = std::min(next, c.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          next - Clock::now())
                          .count();
    // The cast to milliseconds cuts off the fraction, so one is added: 4.7 ms left waits 5, not 4,
    // and the deadline has passed on waking. The max keeps an overdue deadline from giving a
    // negative timeout, which would wait forever.
    const int ready = poll(fds.data(), fds.size(),
                           static_cast<int>(std::max<long long>(wait, 0) + 1));
    // After EINTR the revents are still the zeros set above, so that round only checks deadlines.
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;  // Stop()
    const Clock::time_point now = Clock::now();
    std::vector<Connection> kept;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short events = fds[i + 2].revents;
      // The deadline comes first: an overdue connection is closed even if it has data ready.
      bool keep = now < c.deadline;
      if (keep && events != 0) keep = c.out.empty() ? Read(c) : Write(c);
      if (keep) {
        kept.push_back(std::move(c));
      } else {
        close(c.fd);
      }
    }
    connections.swap(kept);
    // After the loop above, since a new connection has no entry in fds until the next round.
    if (fds[1].revents != 0) Accept(connections);
  }
  for (const Connection& c : connections) close(c.fd);
}

}  // namespace tavix::metrics
