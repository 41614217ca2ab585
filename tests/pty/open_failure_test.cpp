// Tavix_DescribeOpenFailure on real files and terminals: it says which
// problem keeps the library's open out, names the holder of a lock by
// process id, and leaves a healthy port as it was.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "port_fixture.h"
#include "sim/port_link.h"
#include "sim/pty.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

// Calls the library twice: a null buffer of size 0 asks for the length, then a buffer of exactly
// that size gets the text, and both calls must return the same number. A first result of zero or
// less becomes a placeholder, so comparisons fail with something readable.
std::string Describe(const std::string& path, int32_t baud = 9600) {
  const int32_t n = Tavix_DescribeOpenFailure(path.c_str(), baud, nullptr, 0);
  if (n <= 0) return "<no text>";
  std::vector<char> text(static_cast<std::size_t>(n));
  EXPECT_EQ(Tavix_DescribeOpenFailure(path.c_str(), baud, text.data(), n), n);
  return text.data();
}

// The first line: what is wrong with the device.
std::string Reason(const std::string& path, int32_t baud = 9600) {
  const std::string text = Describe(path, baud);
  // Without a newline find gives npos, and substr then keeps the whole text.
  return text.substr(0, text.find('\n'));
}

using OpenFailureTest = PortDir;

TEST_F(OpenFailureTest, SaysWhichProblemItIs) {
  const std::string regular = dir() + "/plain";
  std::FILE* f = std::fopen(regular.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const std::string dangling = dir() + "/COM4";
  ASSERT_EQ(::symlink("/nonexistent/tty", dangling.c_str()), 0);
  sim::Pty pty;

  struct Case {
    std::string path;
    int32_t baud;
    std::string reason;  // the start of the first line after the path
  };
  const Case cases[] = {
      {dir() + "/COM9", 9600, "missing: there is no such file"},
      {dangling, 9600,
       "missing: it links to /nonexistent/tty, which does not exist"},
      {regular, 9600, "not a serial port: it is a regular file"},
      {dir(), 9600, "not a serial port: it is a folder"},
      {"/dev/null", 9600, "not a serial port"},
      {pty.slavePath(), 12345,
       "it refused the line settings (12345 baud, 8 data bits, no parity, "
       "1 stop bit)"},
      {"/" + std::string(5000, 'x'), 9600, "the path is too long"},
  };
  for (const Case& c : cases) {
    const std::string reason = Reason(c.path, c.baud);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the line may go on after the expected reason.
    EXPECT_EQ(reason.rfind("cannot open " + c.path + ": " + c.reason, 0), 0u)
        << reason;
  }
}

TEST_F(OpenFailureTest, SaysHowPortNumbersNameDevicesHere) {
  const std::string text = Describe(dir() + "/COM2");
  EXPECT_NE(text.find("\nPort numbers here: port n is " + dir() +
                      "/COMn (from TAVIX_PORT_DIR)"),
            std::string::npos)
      << text;
  ::unsetenv("TAVIX_PORT_DIR");
  // With the variable gone the explanation must switch to the numbered devices, where port 41
  // would be /dev/ttyS40.
  EXPECT_NE(Describe("/dev/ttyS40").find("/dev/ttyS<n-1>"), std::string::npos);
}

TEST_F(OpenFailureTest, NamesTheProcessHoldingTheLock) {
  sim::Pty pty;
  // The child reports over this pipe once it has tried for the lock; without that wait the parent
  // could ask before the lock is taken.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    // LOCK_NB makes a refused lock return at once, so the child can report 'n' instead of
    // blocking. The lock then lasts while the child sits in pause with the descriptor open.
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const char c = locked ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(Reason(pty.slavePath())
                .rfind("cannot open " + pty.slavePath() +
                           ": in use by process " + std::to_string(holder),
                       0),
            0u)
      << Reason(pty.slavePath());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // A port this program has open itself is in use by this program.
  const std::string link = sim::LinkPort(dir(), 5, pty.slavePath());
  const TavixPort port = Tavix_ComIni(5, 9600);
  ASSERT_NE(port, TAVIX_NO_PORT);
  EXPECT_EQ(Tavix_ComIni(5, 9600), TAVIX_NO_PORT);
  const std::string reason = Reason(link);
  EXPECT_NE(reason.find("in use by process " + std::to_string(::getpid())),
            std::string::npos)
      << reason;
  EXPECT_NE(reason.find("this program"), std::string::npos) << reason;
  Tavix_CloseCom(port);
}

TEST_F(OpenFailureTest, NamesTheGroupThatGivesPermission) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A terminal device node only its owner, root, may use; the group
  // dialout-like group of id 20 would give access.
  sim::Pty pty;
  struct stat st {};
  ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
  const std::string node = dir() + "/ttyNoAccess";
  // A second node with the same device number reaches the same terminal, so owner and mode can be
  // set without changing the original node.
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0660, st.st_rdev), 0);
  ASSERT_EQ(::chown(node.c_str(), 0, 20), 0);
  // The umask may have cut the mode given to mknod, so it is set again exactly.
  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
  // Others need search permission on the folder, or the child would be stopped there and not at
  // the node.
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Groups and group id go before the user id, because after setuid the process may no longer
  // change them. Root cannot be regained either, so only a child gives it up.
  if (child == 0) {
    // As user and group "nobody", in no other group.
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                         ::setuid(65534) == 0;
    const std::string text = dropped ? Reason(node) : "could not drop root";
    (void)!::write(result[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string text;
  char buf[512];
  // The loop ends when read returns 0, which needs every write end closed: the parent's was closed
  // above, the child's closes as it exits.
  for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(result[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(text.rfind("cannot open " + node + ": no permission", 0), 0u)
      << text;
  // The child sent only the first line, so the group hint and the usermod advice must both stand
  // in it.
  EXPECT_NE(text.find("which this user is not in"), std::string::npos) << text;
  EXPECT_NE(text.find("usermod -aG"), std::string::npos) << text;
}

TEST_F(OpenFailureTest, LeavesTheLineAsItWas) {
  sim::Pty pty;
  // This descriptor stays open without a lock, to compare the settings before and after. It also
  // tests for a leftover lock at the end: being a separate open, its flock would fail if another
  // open still held one.
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  Describe(pty.slavePath(), 12345);
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // And it holds no lock afterwards.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
}  // namespace tavix::testing
