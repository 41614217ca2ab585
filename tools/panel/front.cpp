#include "panel/front.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "panel/intake.h"
#include "panel/reply.h"
#include "panel/socket_stream.h"

namespace tavix::panel {
namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection's further bytes are read and dropped, so
// that the answer reaches a client still sending rather than a reset.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr int kBacklog = 64;

const char* StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Service Unavailable";
  }
}

const char* ErrorKind(int status) {
  switch (status) {
    case 408:
      return "timeout";
    case 413:
    case 414:
    case 431:
      return "too-large";
    case 503:
      return "busy";
    default:
      return "bad-request";
  }
}

}  // namespace

// Threads that serve whole requests handed to them; it takes no more than
// one per thread plus `waiting` at a time.
class Front::Pool {
 public:
  using Serve = std::function<void(int fd, std::string request)>;

  Pool(std::size_t threads, std::size_t waiting, Serve serve)
      : capacity_(threads + waiting), serve_(std::move(serve)) {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { Run(); });
    }
  }

  // False when full or stopped: the caller still owns `fd`.
  bool Offer(int fd, std::string& request) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stop_ || queue_.size() + serving_.size() >= capacity_) {
        return false;
      }
      queue_.emplace_back(fd, std::move(request));
    }
    cv_.notify_one();
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      for (auto& job : queue_) ::close(job.first);
      queue_.clear();
      // Reads and writes under way fail at once.
      for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto [fd, request] = std::move(queue_.front());
      queue_.pop_front();
      serving_.insert(fd);
      lock.unlock();
      serve_(fd, std::move(request));
      lock.lock();
      serving_.erase(fd);
      ::close(fd);
    }
  }

  const std::size_t capacity_;
  const Serve serve_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<int, std::string>> queue_;
  std::set<int> serving_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

struct Front::Reading {
  int fd;
  Clock::time_point start;
  std::string bytes;
  bool answered = false;  // refused; its further bytes are dropped until
  Clock::time_point drainUntil{};
};

Front::Front(FrontTimes times) : times_(times) {}

Front::~Front() {
  Stop();
  if (listen_ >= 0) ::close(listen_);
}

int Front::Listen(const std::string& address, int port) {
  const std::string where =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) +
      ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(),
                                &hints, &found);
  if (gai != 0) {
    throw std::runtime_error("cannot listen on " + where + ": " +
                             ::gai_strerror(gai));
  }
  const int fd =
      ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int error = fd < 0 ? errno : 0;
  // SO_REUSEADDR only lets a restarted panel bind past its old
  // connections' TIME_WAIT; a listening socket still holds the address.
  const int yes = 1;
  if (fd >= 0 &&
      (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
       ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 ||
       ::listen(fd, kBacklog) != 0)) {
    error = errno;
  }
  ::freeaddrinfo(found);
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on " + where + ": " +
                             std::strerror(error));
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  listen_ = fd;
  // The HTTP library ends chunked replies (streams) once this is invalid.
  svr_sock_ = fd;
  return ntohs(bound.ss_family == AF_INET6
                   ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void Front::Start() {
  if (listen_ < 0) throw std::logic_error("Front::Start before Listen");
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") +
                             std::strerror(errno));
  }
  // One request parsed here first: the HTTP library's function-local
  // statics (its set of methods) are made before the threads that read
  // them. Debian builds the library without ThreadSanitizer, which would
  // take two first requests at once for a race.
  Serve(-1, "GET / HTTP/1.1\r\n\r\n", false);
  auto serve = [this](bool stream) {
    return [this, stream](int fd, std::string request) {
      Serve(fd, std::move(request), stream);
    };
  };
  workers_ =
      std::make_unique<Pool>(bounds::kWorkers, bounds::kWaiting, serve(false));
  streams_ = std::make_unique<Pool>(bounds::kStreams, 0, serve(true));
  reader_ = std::thread([this] { ReadLoop(); });
}

void Front::Stop() {
  if (!reader_.joinable()) return;
  stopping_.store(true);
  svr_sock_ = INVALID_SOCKET;
  const char byte = 1;
  while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  reader_.join();  // the listening socket is closed when it returns
  workers_->Stop();
  streams_->Stop();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Front::Serve(int fd, std::string request, bool stream) {
  SocketStream s(fd, std::move(request), stopping_,
                 stream ? times_.event : times_.reply, stream);
  bool closed = false;
  try {
    process_request(s, true, closed, {});
  } catch (...) {
    // Whatever a handler or the HTTP library threw ends this connection,
    // never the panel.
  }
}

void Front::Answer(Reading& r, int status, const std::string& reason) {
  const std::string body = ErrorText(ErrorKind(status), reason);
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                           StatusText(status) +
                           "\r\nContent-Type: application/json\r\n"
                           "Cache-Control: no-store\r\n"
                           "Connection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  // Best effort: a client that does not read its answer does not get it.
  (void)::send(r.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(r.fd, SHUT_WR);
  r.answered = true;
  r.bytes.clear();
  r.bytes.shrink_to_fit();
  r.drainUntil = Clock::now() + kDrainTime;
}

bool Front::Check(Reading& r) {
  const Intake in = CheckRequest(r.bytes);
  if (in.state == Intake::State::kIncomplete) return false;
  if (in.state == Intake::State::kRefused) {
    Answer(r, in.status, in.reason);
    return false;
  }
  r.bytes.resize(in.size);  // a pipelined next request is not taken
  Pool& pool = in.stream ? *streams_ : *workers_;
  if (pool.Offer(r.fd, r.bytes)) return true;
  Answer(r, 503,
         in.stream ? "the panel serves " + std::to_string(bounds::kStreams) +
                         " live streams at most; try again later"
                   : std::string("the panel is busy; try again later"));
  return false;
}

void Front::ReadLoop() {
  std::vector<Reading> reading;
  auto drop = [&](std::size_t i) {
    ::close(reading[i].fd);
    reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(i));
  };
  auto dropOldest = [&] {
    if (reading.empty()) return;
    auto oldest = std::min_element(
        reading.begin(), reading.end(),
        [](const Reading& a, const Reading& b) { return a.start < b.start; });
    drop(static_cast<std::size_t>(oldest - reading.begin()));
  };
  std::vector<pollfd> polled;
  std::vector<char> chunk(16384);
  for (;;) {
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    polled.assign({{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    for (const Reading& r : reading) {
      polled.push_back({r.fd, POLLIN, 0});
      next =
          std::min(next, r.answered ? r.drainUntil : r.start + times_.request);
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(
            next - Clock::now(), Clock::duration::zero()));
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) <
            0 &&
        errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (polled[1].revents != 0 || stopping_.load()) break;

    // Reading from the back, so that dropping one keeps the others' places
    // in `polled` (the connections accepted below come after them).
    for (std::size_t i = reading.size(); i-- > 0;) {
      Reading& r = reading[i];
      if ((polled[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const std::size_t room =
            r.answered ? chunk.size()
                       : std::min(chunk.size(), bounds::kHead + bounds::kBody +
                                                    1 - r.bytes.size());
        const ssize_t n = ::recv(r.fd, chunk.data(), room, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          drop(i);
          continue;
        }
        if (n > 0 && !r.answered) {
          r.bytes.append(chunk.data(), static_cast<std::size_t>(n));
          if (Check(r)) {
            reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
          }
        }
      }
      const Clock::time_point now = Clock::now();
      if (r.answered && now >= r.drainUntil) {
        drop(i);
      } else if (!r.answered && now >= r.start + times_.request) {
        Answer(r, 408,
               "the request did not arrive whole within " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           times_.request)
                           .count()) +
                   " ms");
      }
    }

    if ((polled[0].revents & POLLIN) != 0) {
      for (;;) {
        const int fd =
            ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // Out of descriptors: the oldest sender makes room.
          if (errno == EMFILE || errno == ENFILE) {
            if (reading.empty()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            dropOldest();
          }
          break;
        }
        if (reading.size() >= bounds::kReading) dropOldest();
        reading.push_back({fd, Clock::now(), {}});
      }
    }
  }
  ::close(listen_);
  listen_ = -1;
  for (const Reading& r : reading) ::close(r.fd);
}

}  // namespace tavix::panel
