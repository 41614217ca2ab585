/*
 * Accepts TCP connections on one thread and serves each on its own, cutting the received bytes
 * into lines for that connection's client. The acceptor alone changes the list of connections, so
 * the list has no lock; the mutex covers the counters and the log's throttle. A connection thread
 * that ends marks itself finished and writes to a pipe, which wakes the acceptor to join it and
 * close its descriptor. Stopping uses the same pipe, and the acceptor then shuts down and joins
 * all remaining connections before it returns.
 */
#include "scpi/line_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavix::scpi {
namespace {

// Lines of the log per second before the rest is only counted.
constexpr int kLinesPerSecond = 5;

void SetTimeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  // The remainder goes into microseconds, which must stay below a million: 1500 ms is 1 s and
  // 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // send() may take only part of the text, so the loop goes on from what was sent. MSG_NOSIGNAL
    // makes a closed peer an error here instead of a SIGPIPE, which would end the process.
    const ssize_t n =
        send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // closed, or not taken within sendTimeout
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LineServer::LineServer(ServerSettings settings, NewClient newClient, Log log)
    : settings_(std::move(settings)),
      newClient_(std::move(newClient)),
      log_(std::move(log)) {
  // Both address checks come before the socket exists, so throwing here leaves nothing to close.
  // Later failures close the socket by hand, as the destructor does not run for an object whose
  // constructor threw.
  const auto host = host::ParseAddress(settings_.host);
  if (!host) {
    throw std::invalid_argument("--listen: '" + settings_.host +
                                "' is not an IPv4 address");
  }
  if (!host::IsLoopback(*host) && settings_.allow.empty()) {
    throw std::invalid_argument(
        "listening on " + settings_.host +
        " needs at least one --allow CIDR: SCPI has no authentication, "
        "so only the networks named may connect");
  }
  // Non-blocking, because a connection can vanish between poll() and accept4(), and the acceptor
  // must not hang there.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  const int one = 1;
  // Lets a restarted server bind while connections of the previous one are still in TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(settings_.port));
  at.sin_addr.s_addr = htonl(*host);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listenFd_, 16) != 0) {
    // Kept before close(), which may change errno.
    const int e = errno;
    close(listenFd_);
    throw std::runtime_error("cannot listen on " + settings_.host + ":" +
                             std::to_string(settings_.port) + ": " +
                             std::strerror(e));
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.sin_port);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listenFd_);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Started last, since the thread uses the listening socket and the pipe at once.
  acceptor_ = std::thread([this] { Accept(); });
}

LineServer::~LineServer() { Stop(); }

std::string LineServer::address() const {
  return settings_.host + ":" + std::to_string(port_);
}

ServerCounters LineServer::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

void LineServer::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop(). Below, stop_
  // is set before the wake so that the woken acceptor sees it, and the descriptors are closed only
  // after the join, because connection threads write to the pipe until they end.
  if (!acceptor_.joinable()) return;
  stop_ = true;
  Wake();
  acceptor_.join();
  close(listenFd_);
  close(wake_[0]);
  close(wake_[1]);
}

void LineServer::Wake() {
  const char byte = 0;
  // The result can be ignored when the pipe is full: the bytes already in it wake the acceptor
  // just as well.
  [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
}

void LineServer::Note(const std::string& line) {
  std::string summary;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    // With eight lines inside one second, five are logged and three counted; the first line after
    // that second brings "3 more such lines left out" before itself. Without a later line the
    // summary is not written.
    if (now - throttleStart_ >= std::chrono::seconds(1)) {
      if (throttled_ > 0) {
        summary = std::to_string(throttled_) + " more such lines left out";
      }
      throttleStart_ = now;
      throttleLines_ = 0;
      throttled_ = 0;
    }
    if (throttleLines_ >= kLinesPerSecond) {
      ++throttled_;
      return;
    }
    ++throttleLines_;
  }
  // Called without the lock so that a slow log does not hold up counters(). The log function can
  // therefore run on several threads at once.
  if (!summary.empty()) log_(summary);
  log_(line);
}

void LineServer::Reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& c = **it;
    if (!all && !c.finished) {
      ++it;
      continue;
    }
    if (all) shutdown(c.fd, SHUT_RDWR);  // wakes its poll()
    // Joined before the close: a closed descriptor's number can be given to a new connection while
    // the old thread still uses it.
    c.thread.join();
    close(c.fd);
    it = connections_.erase(it);
    std::lock_guard<std::mutex> lock(mu_);
    --counters_.open;
  }
}

void LineServer::Accept() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (!stop_) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      char buf[64];
      // Empties the pipe, or poll() would return at once forever. It comes before Reap() so that a
      // thread finishing in the meantime leaves a fresh byte for the next round.
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
      Reap(false);
    }
    if (stop_ || fds[0].revents == 0) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size,
                           SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        Note("cannot accept a connection: " +
             std::string(std::strerror(errno)));
        // The waiting connection keeps the listening socket readable, so without this pause the
        // loop would spin and keep a processor busy.
        poll(nullptr, 0, 100);  // until a descriptor is free again
      }
      continue;
    }
    const std::uint32_t from = ntohl(peer.sin_addr.s_addr);
    const std::string who =
        host::AddressText(from) + ":" + std::to_string(ntohs(peer.sin_port));
    if (!settings_.allow.empty() && !host::Allowed(settings_.allow, from)) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.refusedAllow;
      }
      Note("refused " + who + ": not in an --allow network");
      close(fd);
      continue;
    }
    // Connections that have ended since the last wake must not count against maxClients.
    Reap(false);
    if (static_cast<int>(connections_.size()) >= settings_.maxClients) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.refusedFull;
      }
      Note("refused " + who + ": " + std::to_string(settings_.maxClients) +
           " clients connected already (--max-clients)");
      close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetTimeout(fd, SO_SNDTIMEO, settings_.sendTimeout);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = who;
    Connection* raw = c.get();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++counters_.accepted;
      ++counters_.open;
    }
    // The list owns the connection before its thread starts. The object is on the heap, so `raw`
    // stays valid while the list changes, until Reap() has joined the thread.
    connections_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { Serve(raw); });
  }
  Reap(true);
}

void LineServer::Serve(Connection* c) {
  const std::unique_ptr<LineClient> client = newClient_();
  std::string line;
  bool dropping = false;  // inside a line past the bound
  char buf[4096];
  auto last = std::chrono::steady_clock::now();
  while (!stop_) {
    // Recomputed each round from the last bytes received, so an interrupted or early poll() does
    // not extend the time allowed. Part of a line counts as activity too.
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings_.idleTimeout - (std::chrono::steady_clock::now() - last));
    if (idle.count() <= 0) {
      Note("closed " + c->peer + ": idle for longer than --idle-timeout");
      break;
    }
    pollfd p{c->fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(idle.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the idle check above decides
    const ssize_t got = recv(c->fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // closed, or shut down by Stop()
    last = std::chrono::steady_clock::now();
    bool open = true;
    // One recv() may hold several lines or a piece of one; `line` and `dropping` carry over to the
    // next.
    for (ssize_t i = 0; i < got && open && !stop_; ++i) {
      const char ch = buf[i];
      if (ch != '\n') {
        if (dropping) continue;
        // Exactly maxLine bytes still pass; the next one that is no newline starts the dropping.
        if (line.size() == settings_.maxLine) {
          dropping = true;
          line.clear();
          continue;
        }
        line += ch;
        continue;
      }
      if (dropping) {
        dropping = false;
        client->Overrun();
        continue;
      }
      const std::string reply = client->Line(line);
      line.clear();
      if (!reply.empty()) open = SendAll(c->fd, reply + "\n");
    }
    if (!open) break;
  }
  const std::string farewell = client->Closing();
  if (!farewell.empty()) Note(c->peer + " " + farewell);
  // The peer learns of the end now, while the descriptor stays open for Reap() to close.
  // `finished` must be set before Wake(), or the acceptor could look too early and leave this
  // thread unjoined.
  shutdown(c->fd, SHUT_RDWR);
  c->finished = true;
  Wake();
}

}  // namespace tavix::scpi
