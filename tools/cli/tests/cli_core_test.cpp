// The tool's pieces below the command line: reading back the search's port
// numbers, and opening a port by number or device path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "port.h"
#include "pty.h"
#include "search.h"

namespace tavix::cli {
namespace {

// Tests the helper that cuts port numbers out of streamed text, the search over numbered ports,
// and opening a port by path. The field cases are a plain table. The other tests share a fixture
// that points TAVIX_PORT_DIR at a fresh temporary folder, where simulated devices are linked as
// COMn, so the numbers lead there while a test runs. Whatever a test puts in that folder must be
// gone or listed in files_ by TearDown, or the folder stays behind.
struct FieldCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<int> ports;
  std::string left;
};

TEST(TakePortFields, SplitsFixedWidthFieldsAcrossChunks) {
  // Fields are eight characters wide. "       7    " has twelve: the first eight give 7 and the
  // last four stay pending. A chunk of six characters gives nothing until two more arrive.
  const FieldCase cases[] = {
      {"one field", {"       1"}, {1}, ""},
      {"two in one chunk", {"       1       2"}, {1, 2}, ""},
      {"field split over chunks",
       {"      ", " 1", "      ", "21"},
       {1, 21},
       ""},
      {"incomplete tail kept", {"       7    "}, {7}, "    "},
      {"two digits", {"      63"}, {63}, ""},
      {"blank field skipped", {"        ", "       4"}, {4}, ""},
      {"non-number skipped", {"   abc  ", "       5"}, {5}, ""},
  };
  for (const FieldCase& c : cases) {
    // Carried from chunk to chunk within a case: TakePortFields removes the complete fields and
    // leaves the rest for the next call.
    std::string pending;
    std::vector<int> ports;
    for (const std::string& chunk : c.chunks) {
      pending += chunk;
      TakePortFields(&pending, &ports);
    }
    EXPECT_EQ(ports, c.ports) << c.name;
    EXPECT_EQ(pending, c.left) << c.name;
  }
}

// A temporary folder named in TAVIX_PORT_DIR.
class PortDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tavix-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVIX_PORT_DIR");
    // Links go first, since rmdir removes only an empty folder. A name that is already gone does
    // no harm, as the result of unlink is ignored.
    for (const std::string& f : files_) ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }

  std::string dir_;
  std::vector<std::string> files_;
};

struct StdoutId {
  dev_t dev;
  ino_t ino;
};

// Device and inode together identify the open file behind stdout. If Search left the descriptor
// pointing elsewhere, the pair taken afterwards would differ.
StdoutId CurrentStdout() {
  struct stat st {};
  EXPECT_EQ(::fstat(STDOUT_FILENO, &st), 0);
  return {st.st_dev, st.st_ino};
}

using SearchTest = PortDirTest;

// The folder is empty, so none of the numbers leads to a device.
TEST_F(SearchTest, NoDeviceTriesEveryPortAndRestoresStdout) {
  const StdoutId before = CurrentStdout();
  std::vector<int> seen;
  const SearchResult r =
      Search(7, 9600, [&](int port) { seen.push_back(port); });
  const StdoutId after = CurrentStdout();
  EXPECT_EQ(r.port, -1);
  // The result's list and the callback must both show 1 to 63 in ascending order, without gaps or
  // repeats.
  std::vector<int> all;
  for (int p = 1; p <= 63; ++p) all.push_back(p);
  EXPECT_EQ(r.tried, all);
  EXPECT_EQ(seen, all);
  EXPECT_EQ(before.dev, after.dev);
  EXPECT_EQ(before.ino, after.ino);
}

// A device with another id sits at COM2 and the wanted one at COM5. The search must go past the
// first and must not try 6 or higher.
TEST_F(SearchTest, FindsTheDeviceAndStopsThere) {
  sim::Config cfg;
  cfg.deviceId = 0x0BEE;
  cfg.padReplies = true;
  sim::Device other(sim::Config{});  // id 1: passed over
  other.Link(dir_, 2);
  // Recorded so that TearDown can unlink it before it removes the folder.
  files_.push_back(dir_ + "/COM2");
  sim::Device wanted(cfg);
  wanted.Link(dir_, 5);
  files_.push_back(dir_ + "/COM5");

  std::vector<int> seen;
  const SearchResult r =
      Search(0x0BEE, 9600, [&](int port) { seen.push_back(port); });
  EXPECT_EQ(r.port, 5);
  EXPECT_EQ(r.tried, (std::vector<int>{1, 2, 3, 4, 5}));
  // The callback runs for the port that matched as well, not just for those passed over.
  EXPECT_EQ(seen, r.tried);
}

using OpenTest = PortDirTest;

// The library's diagnosis, reached through the tool's retry on a larger
// buffer: the whole text, whatever its length.
TEST_F(OpenTest, FailedOpenCarriesTheWholeDiagnosis) {
  // Adds 327 characters to the folder's name, 80 times "/sub" and then "/absent", so the
  // diagnosis, which repeats the path, gets long as well.
  std::string longName = dir_;
  for (int i = 0; i < 80; ++i) longName += "/sub";
  longName += "/absent";
  for (const std::string& device : {dir_ + "/absent", longName}) {
    try {
      Open(0, device, 9600);
      ADD_FAILURE() << device << " opened";
    } catch (const OpenError& e) {
      EXPECT_EQ(e.target.path, device);
      // Searching backwards from position 0 finds the text only at the very start, so this checks
      // a prefix. The "Port numbers here:" check below shows that the later part was not cut off.
      EXPECT_EQ(e.reason.rfind("cannot open " + device + ": missing", 0), 0u)
          << e.reason;
      EXPECT_NE(e.reason.find("\nPort numbers here:"), std::string::npos)
          << e.reason;
    }
  }
}

// The device is opened by its path: nothing is made in a temporary folder
// and the environment stays as it was.
TEST_F(OpenTest, OpenByDeviceLeavesNoLinkBehind) {
  sim::Config cfg;
  cfg.padReplies = true;
  sim::Device dev(cfg);
  const std::string tmp = dir_ + "/tmp";
  // A private, empty TMPDIR: anything made there during the open can be noticed at the end.
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string saved = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  {
    // Lives in its own block, so the port is destroyed before the folder is checked.
    OpenPort port = Open(0, dev.path(), 9600);
    int32_t id = 0;
    int32_t word = 0;
    EXPECT_EQ(Tavix_Info(port.handle(), &id, &word), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(port.target().path, dev.path());
  }
  // rmdir fails on a folder that is not empty, so its success is the proof that nothing was left.
  EXPECT_EQ(::rmdir(tmp.c_str()), 0) << "something left in " << tmp;
  // TAVIX_PORT_DIR is as it was.
  EXPECT_EQ(std::string(std::getenv("TAVIX_PORT_DIR")), dir_);
  if (oldTmp != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tavix::cli
