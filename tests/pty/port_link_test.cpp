// The link COM<n> in a folder that other simulators and the user share:
// nothing but a link is ever replaced, a link that a running simulator
// claims is left alone, and only the link made is removed again.
#include "sim/port_link.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include "port_fixture.h"
#include "sim/pty.h"

namespace tavix::testing {
namespace {

namespace fs = std::filesystem;

class PortLinkTest : public PortDir {
 protected:
  std::string Com(int port) const {
    return dir() + "/COM" + std::to_string(port);
  }
  // The error code overload does not throw for something that is not a link; it gives an empty
  // path. A regular file or folder therefore compares as empty both before and after.
  std::string Target(int port) const {
    std::error_code e;
    return fs::read_symlink(Com(port), e).string();
  }
  std::string Contents(const std::string& path) const {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The iterator also yields names that start with a dot, so a hidden leftover would show up too.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }
  sim::Pty ours_;
  sim::Pty other_;  // another simulator's terminal
};

TEST_F(PortLinkTest, ReplacesOnlyLinksThatNoRunningSimulatorClaims) {
  // Declared outside the table so that the link made by one case, and its claim, outlive the loop;
  // the check after the loop needs the claim still held.
  std::optional<sim::PortLink> running;  // another simulator's, still running
  int runningPort = 0;
  struct Case {
    const char* name;
    std::function<void(int port, const std::string& path)> put;
    bool replaced;
  };
  const Case cases[] = {
      {"nothing", [](int, const std::string&) {}, true},
      {"link to a missing file",
       [&](int, const std::string& p) {
         fs::create_symlink(dir() + "/none", p);
       },
       true},
      {"link to another terminal, unclaimed",
       [&](int, const std::string& p) {
         fs::create_symlink(other_.slavePath(), p);
       },
       true},
      {"link and claim left by a simulator that was killed",
       [&](int port, const std::string&) {
         const pid_t child = ::fork();
         if (child == 0) {
           // Never deleted on purpose: link and claim must stay behind when the process ends. The
           // parent waits for that end, so the claimant is gone before the link is tried.
           new sim::PortLink(dir(), port, other_.slavePath());
           _exit(0);  // as kill -9 ends it: no destructor runs
         }
         ::waitpid(child, nullptr, 0);
       },
       true},
      {"link claimed by a running simulator",
       [&](int port, const std::string&) {
         // The running simulator is this test process itself, which is why the refusal checked at
         // the end must contain its own process id.
         running.emplace(dir(), port, other_.slavePath());
         runningPort = port;
       },
       false},
      {"regular file",
       [](int, const std::string& p) { std::ofstream(p) << "notes"; }, false},
      {"folder", [](int, const std::string& p) { fs::create_directory(p); },
       false},
  };
  // Each case gets a port of its own, so what one leaves in the folder cannot affect the next.
  int port = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Com(port);
    c.put(port, path);
    // symlink_status looks at the link and not at its target, so a dangling link still counts as a
    // link.
    const fs::file_status before = fs::symlink_status(path);
    const std::string targetBefore = Target(port);
    if (c.replaced) {
      EXPECT_EQ(sim::LinkPort(dir(), port, ours_.slavePath()), path);
      EXPECT_EQ(Target(port), ours_.slavePath());
    } else {
      EXPECT_THROW(sim::LinkPort(dir(), port, ours_.slavePath()),
                   std::system_error);
      EXPECT_THROW(sim::PortLink(dir(), port, ours_.slavePath()),
                   std::system_error);
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
      EXPECT_EQ(Target(port), targetBefore);
    }
    ++port;
  }
  // Seven cases leave port at 8, so port - 2 is 6, the regular file's port. Adding or moving cases
  // changes which port this must be.
  EXPECT_EQ(Contents(Com(port - 2)), "notes");
  // The refusal names the process that holds the claim.
  try {
    const sim::PortLink again(dir(), runningPort, ours_.slavePath());
    ADD_FAILURE() << "a claimed link was replaced";
  } catch (const std::system_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(std::to_string(::getpid())));
  }
}

TEST_F(PortLinkTest, RemovesItsLinkOnlyWhileItIsStillTheOneItMade) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> meanwhile;
    // False means that the destructor must leave the path as it finds it, which includes a path
    // where nothing is left.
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
         // The new link has the same target as the old one, so the target alone cannot tell them
         // apart. Making it under another name and renaming it over the first means both exist for
         // a moment and cannot share an inode.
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
    const std::string path = Com(port);
    // The optional lets reset run the destructor at a chosen point, after the path has been
    // changed and its state recorded.
    std::optional<sim::PortLink> link;
    link.emplace(dir(), port, ours_.slavePath());
    ASSERT_EQ(link->path(), path);
    c.meanwhile(path);
    const fs::file_status before = fs::symlink_status(path);
    link.reset();
    if (c.removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else {
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    }
    // Clears whatever the case left at the path, and does nothing if that is already gone. Any
    // name still in the folder after the loop must then be something other than these paths.
    fs::remove(path);
    ++port;
  }
  EXPECT_THAT(Names(), ::testing::IsEmpty());  // no claim left behind
}

}  // namespace
}  // namespace tavix::testing
