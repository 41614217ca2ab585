#include "platform/posix/port_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::sys {
namespace {

TEST(PortPathTest, NamesTheDevice) {
  const struct {
    const char* name;
    const char* dir;
    const char* path;  // null: no such path
  } cases[] = {
      {"COM1", nullptr, "/dev/ttyS0"},
      {"COM3", "", "/dev/ttyS2"},
      {"COM63", nullptr, "/dev/ttyS62"},
      {"COM0", nullptr, "/dev/ttyS-1"},  // exists nowhere
      {"COM-1", nullptr, "/dev/ttyS-2"},
      {"COM-2147483648", nullptr, "/dev/ttyS-2147483649"},
      {"COM3", "/tmp/ports", "/tmp/ports/COM3"},
      {"COM-1", "/tmp/ports", "/tmp/ports/COM-1"},
      {"COM", nullptr, nullptr},
      {"COM1x", nullptr, nullptr},
      {"LPT1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char out[64];
    const bool ok = PortPath(c.name, c.dir, out, sizeof out);
    EXPECT_EQ(ok, c.path != nullptr) << c.name;
    if (ok && c.path != nullptr) {
      EXPECT_EQ(std::string(out), c.path);
    }
  }
}

TEST(PortPathTest, PathTooLongForTheBufferIsNoPath) {
  char out[12];
  EXPECT_FALSE(PortPath("COM3", "/a/long/folder", out, sizeof out));
  EXPECT_TRUE(PortPath("COM3", "/a", out, sizeof out));
}

}  // namespace
}  // namespace tavix::sys
