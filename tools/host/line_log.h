// A server's report lines (standard error), written by a thread of their
// own, so that a reader that does not take them never holds up serving or
// stopping: Write() only queues. At most kQueuedLines wait; more are
// dropped and counted, and the count is told once the reader takes lines
// again. A write that fails (the reader gone: EPIPE, with SIGPIPE ignored
// by the StopSignal of a server) drops its line the same way.
//
//   host::LineLog log(STDERR_FILENO, "tavix modbus: ");
//   log.Write("refused 10.0.0.9:4711: not in an --allow network");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tavix::host {

class LineLog {
 public:
  static constexpr std::size_t kQueuedLines = 256;
  // A longer line is cut: one line is one write, never mixed with others.
  static constexpr std::size_t kLineBytes = 1024;
  // How long the end waits for the reader to take what is queued.
  static constexpr std::chrono::milliseconds kDrainTime{500};

  // Writes to `fd` (not closed here); `prefix` starts every line.
  LineLog(int fd, std::string prefix);
  // Writes what is queued while the reader takes it, for at most
  // kDrainTime; the rest is dropped.
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  void Write(const std::string& line);  // never blocks on the reader
  // Lines dropped so far: the queue full, or the write failed.
  std::uint64_t dropped() const;

 private:
  void Writer();
  // Writes all of `text` unless the descriptor fails or, once stopping,
  // the drain time is over; false then.
  bool Put(const std::string& text);

  const int fd_;
  const std::string prefix_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::chrono::steady_clock::time_point drainUntil_{};
  std::uint64_t dropped_ = 0;
  std::uint64_t untold_ = 0;  // dropped, not yet told
  std::thread writer_;        // last: starts once everything above exists
};

}  // namespace tavix::host
