// A folder of port links for TAVIX_PORT_DIR, torn down after the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tavix::testing {

// Gives each test a new folder and points TAVIX_PORT_DIR at it; the variable belongs to the whole
// process, so two of these fixtures must not be alive at once.
class PortDir : public ::testing::Test {
 protected:
  PortDir() {
    char tmpl[] = "/tmp/tavix-ports-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl has to be a writable array.
    dir_ = ::mkdtemp(tmpl);
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
  }
  ~PortDir() override {
    ::unsetenv("TAVIX_PORT_DIR");
    // Links are removed themselves; their targets are not followed.
    std::filesystem::remove_all(dir_);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace tavix::testing
