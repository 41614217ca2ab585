/*
 * Accepts Modbus TCP clients and answers their requests, with one thread that accepts and one per
 * connection. Accept checks a new client against the networks and limits and starts Serve on it;
 * Serve loops through Receive, ParseRequest and the Handler and has libmodbus send the answer. The
 * list of connections belongs to the accepting thread, which also joins ended threads and closes
 * their sockets; the counters and the log throttle are shared under mu_. A pipe wakes the
 * accepting thread when a connection ends or Stop is called, as its poll has no timeout.
 */
#include "modbus/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavix::modbus {
namespace {

// Connections the system holds until they are accepted: a burst of
// clients connecting again at once is taken, not made to retry.
constexpr int kListenBacklog = 64;
// Lines of the log per second before the rest is only counted.
constexpr int kLinesPerSecond = 5;

// Splits t into whole seconds and the rest in microseconds: 1500 ms is 1 s and 500000 us.
void SetTimeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

using Clock = std::chrono::steady_clock;

// Reads `n` bytes into `into` by `deadline`; false when the connection
// closed, failed or the deadline passed first.
bool ReadBy(int fd, std::uint8_t* into, std::size_t n,
            Clock::time_point deadline) {
  while (n > 0) {
    // Worked out anew each turn, so neither a signal nor bytes that trickle in put the deadline
    // off. Rounded up, since 0.4 ms cut down to 0 would count as passed.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return false;
    // poll also reports a peer that has hung up; recv then gives 0 or an error, and the read ends
    // as failed. Fewer bytes than asked for are normal and send the loop round again.
    const ssize_t got = recv(fd, into, n, 0);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// How long a request is, as its function code says (libmodbus's own
// rule), from the `have` bytes read so far: the header and the function
// code, and for the writes of several values the byte count. A length
// field that says otherwise is found out by ParseRequest, not waited for.
std::size_t FrameLength(const std::uint8_t* frame, std::size_t have) {
  // Needs the function code, so at least 8 bytes must have been read. The answer can grow as more
  // arrives: a write of two registers is first 13 bytes, up to its byte count, and then, with 4 in
  // frame[12], 17.
  switch (frame[kHeaderLength]) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      return kHeaderLength + 5;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
      return have < kHeaderLength + 6 ? kHeaderLength + 6
                                      : kHeaderLength + 6 + frame[12];
    default:  // unknown: as long as its length field says
      // A length field of 0 or 1 would give 6 or 7, less than the 8 bytes already read; `have` is
      // the floor.
      return std::max<std::size_t>(
          have, 6 + std::size_t{static_cast<std::uint16_t>((frame[4] << 8) |
                                                           frame[5])});
  }
}

// The successful answer to `request`, built by libmodbus from a mapping
// that holds exactly the addresses asked for.
int SendReply(modbus_t* ctx, const std::uint8_t* frame, int length,
              const Request& r, const Reply& reply) {
  // The mapping starts at the request's own address because modbus_reply takes the address from
  // the frame and looks it up there. For a write, libmodbus stores the values in this mapping too,
  // but it is freed after the reply and they go no further.
  const int a = r.address;
  const int n = r.count;
  modbus_mapping_t* m = nullptr;
  // The arguments are pairs of first address and number, in the order coils, discrete inputs,
  // holding registers, input registers.
  switch (r.function) {
    case kReadCoils:
    case kWriteSingleCoil:
    case kWriteMultipleCoils:
      m = modbus_mapping_new_start_address(a, n, 0, 0, 0, 0, 0, 0);
      break;
    case kReadDiscreteInputs:
      m = modbus_mapping_new_start_address(0, 0, a, n, 0, 0, 0, 0);
      break;
    case kReadInputRegisters:
      m = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, a, n);
      break;
    default:  // holding registers
      m = modbus_mapping_new_start_address(0, 0, 0, 0, a, n, 0, 0);
      break;
  }
  if (m == nullptr) return -1;
  // Stops at the shorter of the two: values past n are dropped, and addresses without a value stay
  // 0, as libmodbus hands the mapping out zeroed.
  for (std::size_t i = 0; i < reply.values.size() && i < std::size_t(n); ++i) {
    const std::uint16_t v = reply.values[i];
    switch (r.function) {
      case kReadCoils:
        m->tab_bits[i] = static_cast<std::uint8_t>(v);
        break;
      case kReadDiscreteInputs:
        m->tab_input_bits[i] = static_cast<std::uint8_t>(v);
        break;
      case kReadInputRegisters:
        m->tab_input_registers[i] = v;
        break;
      default:
        m->tab_registers[i] = v;
        break;
    }
  }
  const int rc = modbus_reply(ctx, frame, length, m);
  modbus_mapping_free(m);
  return rc;
}

}  // namespace

Server::Server(ServerSettings settings, const Handler& handler, Log log)
    : settings_(std::move(settings)), handler_(handler), log_(std::move(log)) {
  const auto host = host::ParseAddress(settings_.host);
  if (!host) {
    throw std::invalid_argument("--listen: '" + settings_.host +
                                "' is not an IPv4 address");
  }
  // Accept takes an empty list to mean that no address is filtered, which this check confines to
  // loopback.
  if (!host::IsLoopback(*host) && settings_.allow.empty()) {
    throw std::invalid_argument(
        "listening on " + settings_.host +
        " needs at least one --allow CIDR: Modbus has no authentication, "
        "so only the networks named may connect");
  }
  modbus_t* ctx = modbus_new_tcp(settings_.host.c_str(), settings_.port);
  if (ctx == nullptr) throw std::runtime_error("libmodbus: out of memory");
  listenFd_ = modbus_tcp_listen(ctx, kListenBacklog);
  // Saved at once, as modbus_free may change errno before the message is made.
  const int listenErrno = errno;
  modbus_free(ctx);
  if (listenFd_ < 0) {
    throw std::runtime_error("cannot listen on " + settings_.host + ":" +
                             std::to_string(settings_.port) + ": " +
                             std::strerror(listenErrno));
  }
  fcntl(listenFd_, F_SETFD, FD_CLOEXEC);
  // A client may be gone between poll and accept4; a blocking accept4 would then wait for the next
  // one and keep Stop waiting as well.
  fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  // Asks for the port really bound, which is not the one in the settings when that is 0.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.sin_port);
  // Non-blocking at both ends: Accept reads until nothing is left, and Wake must not wait on a
  // full pipe. The destructor does not run for a constructor that throws, so the listening socket
  // is closed by hand.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listenFd_);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Comes last because the thread uses the socket, the pipe and the settings right away.
  acceptor_ = std::thread([this] { Accept(); });
}

Server::~Server() { Stop(); }

std::string Server::address() const {
  return settings_.host + ":" + std::to_string(port_);
}

ServerCounters Server::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

// Does nothing the second time, as when the destructor follows an explicit Stop: the joined thread
// is no longer joinable. The flag is set before the wake-up, so that Accept finds it on waking.
// The descriptors are closed only after the join, because the connections' threads, which Accept
// joins before it returns, write to the pipe as they end.
void Server::Stop() {
  if (!acceptor_.joinable()) return;
  stop_ = true;
  Wake();
  acceptor_.join();
  close(listenFd_);
  close(wake_[0]);
  close(wake_[1]);
}

void Server::Wake() {
  const char byte = 0;
  // When the pipe is full the byte is dropped, which does not matter: the bytes already in it wake
  // the poll.
  [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
}

// Of 12 lines within one second, 5 are written and 7 counted. The count is told by the first line
// that comes a second or more after the window began, just ahead of that line, and a new window
// starts there.
void Server::Note(const std::string& line) {
  std::string summary;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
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
  // Called without mu_, so a slow log does not hold up threads that only want to count.
  if (!summary.empty()) log_(summary);
  log_(line);
}

// Called from Accept alone, so the list needs no lock; only the counter does.
void Server::Reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& c = **it;
    if (!all && !c.finished) {
      ++it;
      continue;
    }
    if (all) shutdown(c.fd, SHUT_RDWR);  // wakes its modbus_receive()
    // Joined before the close: a closed descriptor's number can be given to the next connection
    // while the old thread still uses it.
    c.thread.join();
    close(c.fd);
    it = connections_.erase(it);
    std::lock_guard<std::mutex> lock(mu_);
    --counters_.open;
  }
}

void Server::Accept() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (!stop_) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      char buf[64];
      // Drained before Reap: a connection that ends after this writes a new byte and wakes the
      // next poll, so it is not overlooked.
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
        // The waiting client keeps the listening socket readable, so without a pause the loop
        // would spin.
        poll(nullptr, 0, 100);  // until a descriptor is free again
      }
      continue;
    }
    // In host byte order, as the comparisons and the text form below share this one value.
    const std::uint32_t from = ntohl(peer.sin_addr.s_addr);
    const std::string who =
        host::AddressText(from) + ":" + std::to_string(ntohs(peer.sin_port));
    if (!settings_.allow.empty() && !host::Allowed(settings_.allow, from)) {
      // Counted and logged before the client can see the close.
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.refusedAllow;
      }
      Note("refused " + who + ": not in an --allow network");
      close(fd);
      continue;
    }
    // Takes out ended connections first, so that they do not count towards the two limits below.
    Reap(false);
    const auto fromThere =
        std::count_if(connections_.begin(), connections_.end(),
                      [from](const auto& c) { return c->address == from; });
    // The new client is not in the list yet: with a limit of 16, the 16th is taken and the 17th
    // refused.
    if (fromThere >= settings_.maxPerAddress) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.refusedShare;
      }
      Note("refused " + who + ": " + std::to_string(fromThere) +
           " connections from " + host::AddressText(from) +
           " already (--max-per-address)");
      close(fd);
      continue;
    }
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
    // Replies are small; Nagle's algorithm could otherwise hold one back until the client has
    // acknowledged the one before.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // When a client does not read its replies, a blocked send fails after this time and Serve ends
    // the connection.
    SetTimeout(fd, SO_SNDTIMEO, settings_.sendTimeout);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = from;
    c->peer = who;
    Connection* raw = c.get();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++counters_.accepted;
      ++counters_.open;
    }
    connections_.push_back(std::move(c));
    // `raw` stays valid when the list moves its pointers, as the Connection itself is on the heap.
    // Serve may end before the assignment is done; the join still finds the thread, because this
    // same thread does it later.
    raw->thread = std::thread([this, raw] { Serve(raw); });
  }
  // Once Stop has joined this thread, no connection's thread is left either.
  Reap(true);
}

Server::Received Server::Receive(int fd, std::uint8_t* frame,
                                 std::size_t* length) const {
  // The first byte within the idle timeout, the rest of the frame within
  // frameTimeout of it: a client that trickles is closed as one that stops.
  if (!ReadBy(fd, frame, 1, Clock::now() + settings_.idleTimeout)) {
    // Idle, closed or failed alike: Serve ends the connection without a log line or a count.
    return Received::kNothing;
  }
  const Clock::time_point deadline = Clock::now() + settings_.frameTimeout;
  std::size_t have = 1;
  std::size_t want = kHeaderLength + 1;  // the header and the function code
  // Reads up to what is known to be needed, then asks again: a read request takes 8 bytes, then 4
  // more to make 12. The steps share one deadline.
  while (have < want) {
    if (!ReadBy(fd, frame + have, want - have, deadline)) {
      return Received::kLate;
    }
    have = want;
    want = FrameLength(frame, have);
    // Longer than a frame may be: ParseRequest says why with what is here.
    if (want > MODBUS_TCP_MAX_ADU_LENGTH) want = have;
  }
  *length = have;
  return Received::kFrame;
}

void Server::Serve(Connection* c) {
  // Only a context to build and send replies with; nothing connects or listens through it.
  modbus_t* ctx = modbus_new_tcp(settings_.host.c_str(), port_);
  if (ctx != nullptr) {
    // libmodbus only answers: Receive() reads the requests.
    modbus_set_socket(ctx, c->fd);
    // One per connection, so what the Handler keeps in it is not mixed between clients.
    Session session;
    std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
      std::size_t n = 0;
      const Received got = Receive(c->fd, frame, &n);
      if (got == Received::kLate) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          ++counters_.closedLate;
        }
        Note("closed " + c->peer + ": a frame not whole within " +
             std::to_string(settings_.frameTimeout.count()) +
             " ms of its first byte");
      }
      if (got != Received::kFrame) break;
      // Runs before the frame is checked, so one then found malformed has put the deadline off as
      // well.
      if (settings_.onRequest) settings_.onRequest();
      const Parsed p = ParseRequest(frame, n);
      int sent = 0;
      if (p.framing == Framing::kMalformed) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          ++counters_.closedMalformed;
        }
        Note("closed " + c->peer + ": not a Modbus TCP frame (" + p.why + ")");
        break;
      }
      if (p.framing == Framing::kUnknownFunction) {
        sent = modbus_reply_exception(ctx, frame, kIllegalFunction);
      } else {
        const Reply reply = handler_.Handle(p.request, session);
        // Failures of the device go to the log as well; other exceptions are told to the client
        // alone.
        if (reply.exception == kServerDeviceFailure ||
            reply.exception == kServerDeviceBusy) {
          Note("unit " + std::to_string(p.request.unit) + ", function " +
               std::to_string(p.request.function) + " at " +
               std::to_string(p.request.address) + ": " + reply.error);
        }
        sent =
            reply.exception != kNoException
                ? modbus_reply_exception(ctx, frame, reply.exception)
                : SendReply(ctx, frame, static_cast<int>(n), p.request, reply);
      }
      if (sent < 0) break;  // the client does not take its replies
    }
    modbus_free(ctx);  // leaves the socket open: Reap() closes it
  }
  // Lets the client see the end at once, while the descriptor stays taken until Reap closes it.
  shutdown(c->fd, SHUT_RDWR);
  // Must come before Wake, or the accepting thread could wake, find nothing finished and go back
  // to sleep.
  c->finished = true;
  Wake();
}

}  // namespace tavix::modbus
