#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/line_log.h"

namespace tavix::host {
namespace {

// How often a writer waiting for the reader looks whether it should end.
constexpr int kPollMs = 50;

}  // namespace

LineLog::LineLog(int fd, std::string prefix)
    : fd_(fd), prefix_(std::move(prefix)), writer_([this] { Writer(); }) {}

LineLog::~LineLog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    drainUntil_ = std::chrono::steady_clock::now() + kDrainTime;
  }
  wake_.notify_all();
  writer_.join();
}

void LineLog::Write(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.size() >= kQueuedLines) {
      ++dropped_;
      ++untold_;
      return;
    }
    queue_.push_back(
        line.size() > kLineBytes ? line.substr(0, kLineBytes) + "..." : line);
  }
  wake_.notify_one();
}

std::uint64_t LineLog::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

bool LineLog::Put(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_ && std::chrono::steady_clock::now() >= drainUntil_) {
        return false;
      }
    }
    // Waits for room first, so that the write takes what fits and returns
    // (a line is far below what a pipe takes at once).
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return false;
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void LineLog::Writer() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, all written
    std::string text = prefix_ + queue_.front() + "\n";
    queue_.pop_front();
    const std::uint64_t untold = untold_;
    untold_ = 0;
    lock.unlock();
    // The gap is told before the line after it, where it happened.
    const bool told =
        untold == 0 ||
        Put(prefix_ + std::to_string(untold) +
            " report lines left out: standard error did not take them\n");
    const bool written = told && Put(text);
    lock.lock();
    if (!told) untold_ += untold;
    if (!written) {
      ++dropped_;
      ++untold_;
    }
    if (stop_ && std::chrono::steady_clock::now() >= drainUntil_) {
      dropped_ += queue_.size();
      queue_.clear();
      return;
    }
  }
}

}  // namespace tavix::host
