// The device's frame log: one line per command frame, reply and dropped
// bytes, in hex, with the time since the device started.
#pragma once

#include <cstdio>
#include <string>

#include "sim/wire.h"

namespace tavix::sim {

class FrameLog {
 public:
  explicit FrameLog(std::FILE* out) : out_(out) {}

  void Received(double ms, const CommandFrame& frame) const;
  void Sent(double ms, const Bytes& bytes, const std::string& note) const;
  void Dropped(double ms, const Bytes& bytes) const;
  void Note(double ms, const std::string& text) const;

 private:
  void Line(double ms, const char* tag, const std::string& text) const;

  std::FILE* out_;
};

}  // namespace tavix::sim
