// The link COM<n> in a folder that other simulators and the user share:
// nothing but a link is ever replaced, a link to a live pseudo-terminal of
// someone else is left alone, and only the link made is removed again.
#include "port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include "port_fixture.h"
#include "pty.h"

namespace tavix::testing {
namespace {

namespace fs = std::filesystem;

class PortLinkTest : public PortDir {
 protected:
  std::string Com(int port) const {
    return dir() + "/COM" + std::to_string(port);
  }
  std::string Target(int port) const {
    std::error_code e;
    return fs::read_symlink(Com(port), e).string();
  }
  std::string Contents(const std::string& path) const {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  sim::Pty ours_;
  sim::Pty other_;  // another simulator's terminal, still open
};

TEST_F(PortLinkTest, ReplacesOnlyLinksThatNoLiveTerminalNeeds) {
  std::string gone;
  {
    const sim::Pty closed;
    gone = closed.slavePath();
  }
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> put;  // what is in the way
    bool replaced;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"link to a closed terminal",
       [&](const std::string& p) { fs::create_symlink(gone, p); }, true},
      {"link to a missing file",
       [&](const std::string& p) { fs::create_symlink(dir() + "/none", p); },
       true},
      {"link to a device that is no terminal",
       [](const std::string& p) { fs::create_symlink("/dev/null", p); }, true},
      {"link to our own terminal",
       [&](const std::string& p) { fs::create_symlink(ours_.slavePath(), p); },
       true},
      {"link to another live terminal",
       [&](const std::string& p) { fs::create_symlink(other_.slavePath(), p); },
       false},
      {"regular file",
       [](const std::string& p) { std::ofstream(p) << "notes"; }, false},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, false},
  };
  int port = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Com(port);
    c.put(path);
    const fs::file_status before = fs::symlink_status(path);
    const std::string targetBefore = Target(port);
    if (c.replaced) {
      EXPECT_EQ(sim::LinkPort(dir(), port, ours_.slavePath()), path);
      EXPECT_EQ(Target(port), ours_.slavePath());
    } else {
      EXPECT_THROW(sim::LinkPort(dir(), port, ours_.slavePath()),
                   std::system_error);
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
      EXPECT_EQ(Target(port), targetBefore);
    }
    ++port;
  }
  EXPECT_EQ(Contents(Com(7)), "notes");
}

TEST_F(PortLinkTest, RemovesItsLinkOnlyWhileItIsStillTheOneItMade) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> meanwhile;
    bool removed;
  };
  const Case cases[] = {
      {"left alone", [](const std::string&) {}, true},
      {"gone already", [](const std::string& p) { fs::remove(p); }, false},
      {"replaced by a link to another terminal",
       [&](const std::string& p) {
         fs::remove(p);
         fs::create_symlink(other_.slavePath(), p);
       },
       false},
      {"made again by someone else, to the same terminal",
       [&](const std::string& p) {
         fs::create_symlink(ours_.slavePath(), p + ".new");
         fs::rename(p + ".new", p);
       },
       false},
      {"replaced by a regular file",
       [](const std::string& p) {
         fs::remove(p);
         std::ofstream(p) << "notes";
       },
       false},
  };
  int port = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Com(port++);
    std::optional<sim::PortLink> link;
    link.emplace(dir(), port - 1, ours_.slavePath());
    ASSERT_EQ(link->path(), path);
    c.meanwhile(path);
    const fs::file_status before = fs::symlink_status(path);
    link.reset();
    if (c.removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else {
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    }
  }
}

}  // namespace
}  // namespace tavix::testing
