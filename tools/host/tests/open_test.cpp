// Opening a port for a front end by number or by device path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/port.h"
#include "sim/device.h"
#include "sim/pty.h"

namespace tavix::host {
namespace {

// A temporary folder named in TAVIX_PORT_DIR.
class PortDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavix-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVIX_PORT_DIR");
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

using OpenTest = PortDirTest;

// The library's diagnosis, reached through the tool's retry on a larger
// buffer: the whole text, whatever its length.
TEST_F(OpenTest, FailedOpenCarriesTheWholeDiagnosis) {
  std::string longName = dir_;
  for (int i = 0; i < 80; ++i) longName += "/sub";
  longName += "/absent";
  for (const std::string& device : {dir_ + "/absent", longName}) {
    try {
      Open(0, device, 9600);
      ADD_FAILURE() << device << " opened";
    } catch (const OpenError& e) {
      EXPECT_EQ(e.target.path, device);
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
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string saved = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  {
    OpenPort port = Open(0, dev.path(), 9600);
    int32_t id = 0;
    int32_t word = 0;
    EXPECT_EQ(Tavix_Info(port.handle(), &id, &word), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(port.target().path, dev.path());
  }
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
}  // namespace tavix::host
