// Helpers of the fault tests: a silenced standard output, and what the
// library must make of the bytes a device sent.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "open_descriptors.h"

namespace tavix::testing {

// Standard output goes to /dev/null while this lives: the device search
// writes its port numbers there.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// What an exchange ends with when `block` went out and `sent` is all the
// device sent (the first 6 bytes make the reply): the number of data
// bytes, 255 for a refusal or -1, and `block` as the reply leaves it.
inline int ExpectedReply(const std::vector<std::uint8_t>& sent,
                         std::uint8_t* block) {
  const std::size_t got = sent.size() < 6 ? sent.size() : 6;
  if (got == 0) return -1;
  const int length = sent[0];
  if (length == 0xFF) return 255;
  if (length > 4 || got < static_cast<std::size_t>(length) + 2) return -1;
  unsigned sum = 0;
  for (int i = 0; i <= length; ++i) sum += sent[i];
  if ((sum & 0xFF) != sent[length + 1]) return -1;
  for (int i = 0; i < length; ++i) block[i] = sent[i + 1];
  return length;
}

}  // namespace tavix::testing
