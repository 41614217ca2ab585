// Devices for the benchmarks, each on its own pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "sim/pty.h"

namespace tavix::bench {

// The 16-bit value every reply of the fast device carries in its first two
// data bytes, and the full 6-byte reply that carries it.
constexpr std::int32_t kReplyValue = 0xA55A;
constexpr std::uint8_t kReply[6] = {0x04, 0x5A, 0xA5, 0x00, 0x00, 0x03};

// The command frame of Tavix_DI, as the floor and the peers send it.
constexpr std::uint8_t kDiFrame[8] = {0x55, 0xAA, 0x20, 0, 0, 0, 0, 0x1F};

// True when `r` is kReply: what each contender checks per exchange.
bool IsReply(const std::uint8_t* r);

// Answers every command frame, as soon as its eighth byte is in, with
// `replyBytes` bytes of kReply in one write: 6 for the fast device, fewer
// for a device that falls silent in the middle of its reply. It runs in a
// child process, as a real device is outside the host's process; create it
// before any thread.
class Responder {
 public:
  explicit Responder(int replyBytes = 6);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  const std::string& path() const { return pty_.slavePath(); }
  std::uint64_t frames() const { return shared_->frames.load(); }
  // When the last reply was written.
  std::chrono::steady_clock::time_point lastReply() const;

 private:
  // In memory shared with the child.
  struct Shared {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::int64_t> lastReplyNs{0};
  };
  void Run();

  sim::Pty pty_;
  int replyBytes_;
  Shared* shared_ = nullptr;
  pid_t child_ = -1;
};

}  // namespace tavix::bench
