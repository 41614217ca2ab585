#include "device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <system_error>

namespace tavix::bench {
namespace {

// A command frame with code 0x00, which no export sends, ends the device.
constexpr std::uint8_t kStopFrame[8] = {0x55, 0xAA, 0x00, 0, 0, 0, 0, 0xFF};

}  // namespace

bool IsReply(const std::uint8_t* r) {
  return std::memcmp(r, kReply, sizeof kReply) == 0;
}

Responder::Responder(int replyBytes) : replyBytes_(replyBytes) {
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "mmap");
  }
  shared_ = new (mem) Shared;
  child_ = ::fork();
  if (child_ < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child_ == 0) {
    Run();
    ::_exit(0);
  }
}

Responder::~Responder() {
  // The device blocks in read on the master side: wake it with a stop
  // frame written from the port side.
  const int fd = ::open(path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, kStopFrame, sizeof kStopFrame);
    ::close(fd);
  }
  ::waitpid(child_, nullptr, 0);
  shared_->~Shared();
  ::munmap(shared_, sizeof(Shared));
}

std::chrono::steady_clock::time_point Responder::lastReply() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(shared_->lastReplyNs.load()));
}

void Responder::Run() {
  // Blocking reads and one write per frame: two system calls per exchange
  // on the device side, the same for every contender.
  std::uint8_t buf[256];
  std::size_t have = 0;
  const auto count = static_cast<std::size_t>(replyBytes_);
  for (;;) {
    const ssize_t n = ::read(pty_.master(), buf + have, sizeof buf - have);
    if (n <= 0) return;
    have += static_cast<std::size_t>(n);
    std::size_t at = 0;
    while (have - at >= 8) {
      if (buf[at] != 0x55 || buf[at + 1] != 0xAA) {
        ++at;  // resynchronise on the start bytes
        continue;
      }
      if (buf[at + 2] == 0x00) return;
      if (::write(pty_.master(), kReply, count) !=
          static_cast<ssize_t>(count)) {
        return;
      }
      shared_->lastReplyNs.store(
          std::chrono::duration_cast<std::chrono::nanoseconds>(
              std::chrono::steady_clock::now().time_since_epoch())
              .count());
      shared_->frames.fetch_add(1, std::memory_order_relaxed);
      at += 8;
    }
    std::memmove(buf, buf + at, have - at);
    have -= at;
  }
}

}  // namespace tavix::bench
