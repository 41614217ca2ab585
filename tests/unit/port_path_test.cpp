#include "platform/posix/port_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sysfs_tree.h"

namespace tavix::sys {
namespace {

// A machine whose console is on a virtual terminal, not on a serial port.
const SystemRoots kNoConsole{"/nonexistent/sys", "/dev"};

TEST(PortPathTest, NamesTheDevice) {
  const struct {
    const char* name;
    const char* dir;
    const char* path;  // null: no such path
  } cases[] = {
      {"COM1", nullptr, "/dev/ttyS0"},
      {"COM3", "", "/dev/ttyS2"},
      {"COM63", nullptr, "/dev/ttyS62"},
      // Outside 1 to 63 there is no ttyS port to fall back on.
      {"COM0", nullptr, nullptr},
      {"COM-1", nullptr, nullptr},
      {"COM-2147483648", nullptr, nullptr},
      {"COM64", nullptr, nullptr},
      {"COM3", "/tmp/ports", "/tmp/ports/COM3"},
      {"COM-1", "/tmp/ports", nullptr},  // the folder has no such entry
      {"COM", nullptr, nullptr},
      {"COM1x", nullptr, nullptr},
      {"LPT1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char out[64];
    const bool ok = PortPath(c.name, c.dir, kNoConsole, out, sizeof out);
    EXPECT_EQ(ok, c.path != nullptr) << c.name;
    if (ok && c.path != nullptr) {
      EXPECT_EQ(std::string(out), c.path);
    }
  }
}

TEST(PortPathTest, PathTooLongForTheBufferIsNoPath) {
  char out[12];
  EXPECT_FALSE(PortPath("COM3", "/a/long/folder", kNoConsole, out, sizeof out));
  EXPECT_TRUE(PortPath("COM3", "/a", kNoConsole, out, sizeof out));
  EXPECT_FALSE(PortPath("COM3", nullptr, kNoConsole, out, 10));
}

// Without a port folder: the link of an assigned number first, else the
// numbered ttyS port, never the kernel's console.
TEST(PortPathTest, AssignedLinksFirstAndNeverTheConsole) {
  testing::SysfsTree tree;
  tree.AddUart(0, "00:01", "0x3F8", 4);
  tree.AddUart(1, "00:02", "0x2F8", 3);
  tree.SetConsole("tty0 ttyS0");
  std::filesystem::create_directories(tree.dev() + "/tavix");
  std::filesystem::create_symlink("../ttyS1", tree.dev() + "/tavix/COM1");
  std::filesystem::create_symlink("../ttyUSB7", tree.dev() + "/tavix/COM5");
  const SystemRoots roots{tree.sys(), tree.dev()};
  const struct {
    const char* name;
    const char* dir;
    std::string path;  // empty: no path
  } cases[] = {
      {"COM1", nullptr, tree.dev() + "/tavix/COM1"},  // assigned: the console
                                                      // rule is not asked
      {"COM2", nullptr, tree.dev() + "/ttyS1"},
      // A link to a device that is not plugged in is still the assigned
      // path: the open finds it missing.
      {"COM5", nullptr, tree.dev() + "/tavix/COM5"},
      {"COM3", "/tmp/ports", "/tmp/ports/COM3"},  // the port folder wins
  };
  for (const auto& c : cases) {
    char out[256];
    const bool ok = PortPath(c.name, c.dir, roots, out, sizeof out);
    EXPECT_EQ(ok, !c.path.empty()) << c.name;
    if (ok) {
      EXPECT_EQ(std::string(out), c.path) << c.name;
    }
  }
  // ttyS0 is the console: once COM1 is no longer assigned, it has no path.
  std::filesystem::remove(tree.dev() + "/tavix/COM1");
  char out[256];
  EXPECT_FALSE(PortPath("COM1", nullptr, roots, out, sizeof out));
  EXPECT_TRUE(PortPath("COM1", tree.dev().c_str(), roots, out, sizeof out));
}

// A number outside 1 to 63 names what a port folder has under its name,
// and nothing else.
TEST(PortPathTest, NumbersOutsideTheRangeOnlyFromAFolderEntry) {
  testing::SysfsTree tree;
  const std::string ports = tree.root() + "/ports";
  std::filesystem::create_directories(ports);
  std::filesystem::create_directories(tree.dev() + "/tavix");
  std::filesystem::create_symlink("../ttyUSB0", tree.dev() + "/tavix/COM0");
  std::filesystem::create_symlink("/dev/null", ports + "/COM-1");
  std::filesystem::create_symlink("/dev/null", ports + "/COM64");
  const SystemRoots roots{tree.sys(), tree.dev()};
  const struct {
    const char* name;
    const char* dir;
    std::string path;  // empty: no path
  } cases[] = {
      {"COM0", nullptr, tree.dev() + "/tavix/COM0"},
      {"COM-1", nullptr, ""},
      {"COM64", nullptr, ""},
      {"COM-1", ports.c_str(), ports + "/COM-1"},
      {"COM64", ports.c_str(), ports + "/COM64"},
      {"COM0", ports.c_str(), ""},  // the folder in use decides
      {"COM65", ports.c_str(), ""},
  };
  for (const auto& c : cases) {
    char out[256];
    const bool ok = PortPath(c.name, c.dir, roots, out, sizeof out);
    EXPECT_EQ(ok, !c.path.empty()) << c.name << " in " << (c.dir ? c.dir : "-");
    if (ok) {
      EXPECT_EQ(std::string(out), c.path) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavix::sys
