// A device side that the test drives byte by byte: reads command frames and
// sends whatever bytes the test chooses, when it chooses.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "sim/pty.h"

namespace tavix::testing {

class RawPeer {
 public:
  int master() const { return pty_.master(); }
  const std::string& path() const { return pty_.slavePath(); }
  sim::Pty& pty() { return pty_; }

  // Reads up to `count` bytes, waiting at most `ms` for each.
  std::vector<std::uint8_t> Receive(std::size_t count, int ms = 3000) {
    std::vector<std::uint8_t> out;
    while (out.size() < count) {
      pollfd p{master(), POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) break;
      std::uint8_t buf[64];
      const ssize_t n =
          ::read(master(), buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  sim::Pty pty_;
};

}  // namespace tavix::testing
